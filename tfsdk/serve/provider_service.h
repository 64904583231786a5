// The "tfplugin5.Provider" gRPC service: each RPC converts its request,
// calls the ProviderServer and converts the answer back. Ordinary failures
// travel as diagnostics in an OK response; a gRPC error status is reserved
// for a broken provider (an exception escaping it) and for RPCs of features
// this framework does not offer, which answer UNIMPLEMENTED as the host
// tolerates.
//
// Thread safety: RPCs run concurrently; the ProviderServer must allow that.
#pragma once

#include <memory>

#include "proto/tfplugin5.grpc.pb.h"
#include "tfsdk/schema/provider_server.h"

namespace tfsdk::serve {

class ProviderService final : public tfplugin5::Provider::Service {
 public:
  explicit ProviderService(std::shared_ptr<schema::ProviderServer> server);

  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response*) override;
  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const tfplugin5::PrepareProviderConfig::Request*,
                                     tfplugin5::PrepareProviderConfig::Response*) override;
  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request*,
      tfplugin5::ValidateResourceTypeConfig::Response*) override;
  grpc::Status ValidateDataSourceConfig(grpc::ServerContext*,
                                        const tfplugin5::ValidateDataSourceConfig::Request*,
                                        tfplugin5::ValidateDataSourceConfig::Response*) override;
  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const tfplugin5::UpgradeResourceState::Request*,
                                    tfplugin5::UpgradeResourceState::Response*) override;
  grpc::Status Configure(grpc::ServerContext*, const tfplugin5::Configure::Request*,
                         tfplugin5::Configure::Response*) override;
  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin5::ReadResource::Request*,
                            tfplugin5::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*,
                                  const tfplugin5::PlanResourceChange::Request*,
                                  tfplugin5::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const tfplugin5::ApplyResourceChange::Request*,
                                   tfplugin5::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const tfplugin5::ImportResourceState::Request*,
                                   tfplugin5::ImportResourceState::Response*) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin5::ReadDataSource::Request*,
                              tfplugin5::ReadDataSource::Response*) override;
  // No provider functions: an empty list rather than an error, because one
  // host asks when a configuration names an undeclared function.
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin5::GetFunctions::Request*,
                            tfplugin5::GetFunctions::Response*) override;
  grpc::Status Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*,
                    tfplugin5::Stop::Response*) override;
  // Every other RPC (metadata, identity, move, function calls, ephemeral,
  // list, actions, config generation) keeps the generated UNIMPLEMENTED
  // answer, which the host tolerates from a provider without the feature.

 private:
  std::shared_ptr<schema::ProviderServer> server_;
};

}  // namespace tfsdk::serve
