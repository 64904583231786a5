// The "tfplugin5.Provider" service: each RPC converts its request,
// calls the ProviderServer and converts the answer back. Ordinary failures
// travel as diagnostics in an OK response; a gRPC error status is reserved
// for a broken provider (an exception escaping it) and for RPCs of features
// this framework does not offer, which answer UNIMPLEMENTED as the host
// tolerates.
//
// Thread safety: RPCs run concurrently; the ProviderServer must allow that.
#pragma once

#include <memory>

#include "proto/tfplugin5.pb.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/serve/rpc/call.h"

namespace tfsdk::serve {

class ProviderService final {
 public:
  explicit ProviderService(std::shared_ptr<schema::ProviderServer> server);

  // Adds the methods below to `methods`; the service must outlive them.
  void Register(rpc::MethodTable* methods);

  rpc::Status GetSchema(const tfplugin5::GetProviderSchema::Request&,
                        tfplugin5::GetProviderSchema::Response*);
  rpc::Status PrepareProviderConfig(const tfplugin5::PrepareProviderConfig::Request&,
                                    tfplugin5::PrepareProviderConfig::Response*);
  rpc::Status ValidateResourceTypeConfig(const tfplugin5::ValidateResourceTypeConfig::Request&,
                                         tfplugin5::ValidateResourceTypeConfig::Response*);
  rpc::Status ValidateDataSourceConfig(const tfplugin5::ValidateDataSourceConfig::Request&,
                                       tfplugin5::ValidateDataSourceConfig::Response*);
  rpc::Status UpgradeResourceState(const tfplugin5::UpgradeResourceState::Request&,
                                   tfplugin5::UpgradeResourceState::Response*);
  rpc::Status Configure(const tfplugin5::Configure::Request&, tfplugin5::Configure::Response*);
  rpc::Status ReadResource(const tfplugin5::ReadResource::Request&,
                           tfplugin5::ReadResource::Response*);
  rpc::Status PlanResourceChange(const tfplugin5::PlanResourceChange::Request&,
                                 tfplugin5::PlanResourceChange::Response*);
  rpc::Status ApplyResourceChange(const tfplugin5::ApplyResourceChange::Request&,
                                  tfplugin5::ApplyResourceChange::Response*);
  rpc::Status ImportResourceState(const tfplugin5::ImportResourceState::Request&,
                                  tfplugin5::ImportResourceState::Response*);
  rpc::Status ReadDataSource(const tfplugin5::ReadDataSource::Request&,
                             tfplugin5::ReadDataSource::Response*);
  // No provider functions: an empty list rather than an error, because one
  // host asks when a configuration names an undeclared function.
  rpc::Status GetFunctions(const tfplugin5::GetFunctions::Request&,
                           tfplugin5::GetFunctions::Response*);
  rpc::Status Stop(const tfplugin5::Stop::Request&, tfplugin5::Stop::Response*);
  // Every other RPC (metadata, identity, move, function calls, ephemeral,
  // list, actions, config generation) is not registered and answers
  // UNIMPLEMENTED, which the host tolerates from a provider without the
  // feature.

 private:
  std::shared_ptr<schema::ProviderServer> server_;
};

}  // namespace tfsdk::serve
