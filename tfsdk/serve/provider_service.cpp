/*
 * Adapts the tfplugin5 provider RPCs to a schema::ProviderServer. Register fills the method table
 * with one entry per RPC; each entry parses the request, calls the member of the same name and
 * encodes the response. The handlers convert the request with FromProto, make one call on the
 * shared server_ and write the result back with ToProto, all inside Guard. GetFunctions is the
 * exception, as it never reaches the server. The service keeps no state between calls apart from
 * server_, so any order of calls or locking is the server's concern.
 */
#include "tfsdk/serve/provider_service.h"

#include <exception>

#include "tfsdk/serve/convert.h"
#include "tfsdk/serve/hclog.h"
#include "tfsdk/utf8.h"

namespace tfsdk::serve {
namespace {

// Runs one provider call; an exception becomes an INTERNAL status instead of
// taking the process (and every other RPC in flight) down. What a call puts
// into its answer goes through the conversions of convert.h (ValidText for
// any other text), so the answer's text is valid UTF-8.
template <typename F>
rpc::Status Guard(const char* name, F&& call) {
  try {
    // The conversions run in here as well as the provider call, so an exception from either ends
    // as a status. UnaryMethod encodes a reply only when the status is OK, so fields filled before
    // a throw are never sent.
    call();
    return rpc::Status::Ok();
  } catch (const std::exception& e) {
    Hclog("error", "provider RPC failed", {{"rpc", name}, {"error", e.what()}});
    // what() can hold arbitrary bytes, and this message does not pass through the conversions of
    // convert.h, so it is made valid UTF-8 here.
    return rpc::Status{rpc::Code::kInternal, ToValidUTF8(std::string(name) + ": " + e.what())};
  } catch (...) {
    Hclog("error", "provider RPC failed", {{"rpc", name}});
    return rpc::Status{rpc::Code::kInternal, std::string(name) + ": unknown failure"};
  }
}

}  // namespace

ProviderService::ProviderService(std::shared_ptr<schema::ProviderServer> server)
    : server_(std::move(server)) {}

void ProviderService::Register(rpc::MethodTable* methods) {
  // The key must equal the request's :path exactly, for example "/tfplugin5.Provider/Configure";
  // the connection answers a path it cannot find with UNIMPLEMENTED. Adding a name twice keeps the
  // later method.
  auto add = [&](const char* name, rpc::Method method) {
    (*methods)[std::string("/tfplugin5.Provider/") + name] = std::move(method);
  };
  // Calls that only validate, convert or answer from memory run on the
  // connection's thread; the rest may wait on the API or a timer.
  constexpr auto kInline = rpc::Dispatch::kInline;
  constexpr auto kPool = rpc::Dispatch::kPool;
// NAME gives both the path's last part and the member to call, while MESSAGE names the protobuf
// type. The lambda captures a plain `this`, which is why the service must outlive the table.
#define TFSDK_PROVIDER_METHOD(NAME, MESSAGE, DISPATCH)                                    \
  add(#NAME, rpc::UnaryMethod<tfplugin5::MESSAGE::Request, tfplugin5::MESSAGE::Response>( \
                 [this](const auto& req, auto* resp) { return NAME(req, resp); }, DISPATCH))
  // The one entry whose two names differ: the RPC is GetSchema, its messages are
  // GetProviderSchema.
  TFSDK_PROVIDER_METHOD(GetSchema, GetProviderSchema, kInline);
  TFSDK_PROVIDER_METHOD(PrepareProviderConfig, PrepareProviderConfig, kInline);
  TFSDK_PROVIDER_METHOD(ValidateResourceTypeConfig, ValidateResourceTypeConfig, kInline);
  TFSDK_PROVIDER_METHOD(ValidateDataSourceConfig, ValidateDataSourceConfig, kInline);
  TFSDK_PROVIDER_METHOD(UpgradeResourceState, UpgradeResourceState, kInline);
  // Run inline, a slow call from here on would keep the connection from reading anything else,
  // including Stop.
  TFSDK_PROVIDER_METHOD(Configure, Configure, kPool);
  TFSDK_PROVIDER_METHOD(ReadResource, ReadResource, kPool);
  TFSDK_PROVIDER_METHOD(PlanResourceChange, PlanResourceChange, kPool);
  TFSDK_PROVIDER_METHOD(ApplyResourceChange, ApplyResourceChange, kPool);
  TFSDK_PROVIDER_METHOD(ImportResourceState, ImportResourceState, kPool);
  TFSDK_PROVIDER_METHOD(ReadDataSource, ReadDataSource, kPool);
  TFSDK_PROVIDER_METHOD(GetFunctions, GetFunctions, kInline);
  // Inline, so Stop needs no pool thread and can run while long calls occupy the pool. The
  // server's Stop must therefore return quickly.
  TFSDK_PROVIDER_METHOD(Stop, Stop, kInline);
#undef TFSDK_PROVIDER_METHOD
}

rpc::Status ProviderService::GetSchema(const tfplugin5::GetProviderSchema::Request&,
                                       tfplugin5::GetProviderSchema::Response* resp) {
  return Guard("GetSchema", [&] { ToProto(server_->GetSchema(), resp); });
}

rpc::Status ProviderService::PrepareProviderConfig(
    const tfplugin5::PrepareProviderConfig::Request& req,
    tfplugin5::PrepareProviderConfig::Response* resp) {
  return Guard("PrepareProviderConfig", [&] {
    auto out = server_->PrepareProviderConfig(FromProto(req.config()));
    // Without a prepared config the response field stays unset, which differs from sending an
    // empty value. The diagnostics below are written either way.
    if (out.prepared_config) ToProto(*out.prepared_config, resp->mutable_prepared_config());
    ToProto(out.diagnostics, resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::ValidateResourceTypeConfig(
    const tfplugin5::ValidateResourceTypeConfig::Request& req,
    tfplugin5::ValidateResourceTypeConfig::Response* resp) {
  return Guard("ValidateResourceTypeConfig", [&] {
    ToProto(server_->ValidateResourceTypeConfig(req.type_name(), FromProto(req.config()),
                                                FromProto(req.client_capabilities())),
            resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::ValidateDataSourceConfig(
    const tfplugin5::ValidateDataSourceConfig::Request& req,
    tfplugin5::ValidateDataSourceConfig::Response* resp) {
  return Guard("ValidateDataSourceConfig", [&] {
    ToProto(server_->ValidateDataSourceConfig(req.type_name(), FromProto(req.config())),
            resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::UpgradeResourceState(
    const tfplugin5::UpgradeResourceState::Request& req,
    tfplugin5::UpgradeResourceState::Response* resp) {
  return Guard("UpgradeResourceState", [&] {
    // The version is the one the request gives for the stored state, which arrives in raw form
    // rather than as a value of the current schema.
    auto out =
        server_->UpgradeResourceState(req.type_name(), req.version(), FromProto(req.raw_state()));
    ToProto(out.upgraded_state, resp->mutable_upgraded_state());
    ToProto(out.diagnostics, resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::Configure(const tfplugin5::Configure::Request& req,
                                       tfplugin5::Configure::Response* resp) {
  return Guard("Configure", [&] {
    ToProto(server_->Configure(req.terraform_version(), FromProto(req.config())),
            resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::ReadResource(const tfplugin5::ReadResource::Request& req,
                                          tfplugin5::ReadResource::Response* resp) {
  return Guard("ReadResource", [&] {
    // The trailing underscore comes from protobuf, which adds it because `private` is a C++
    // keyword.
    auto out =
        server_->ReadResource(req.type_name(), FromProto(req.current_state()), req.private_());
    ToProto(out.new_state, resp->mutable_new_state());
    ToProto(out.diagnostics, resp->mutable_diagnostics());
    // Private data is a bytes field in the protocol, so it is passed on unchanged, without
    // ValidText.
    resp->set_private_(out.private_data);
  });
}

rpc::Status ProviderService::PlanResourceChange(const tfplugin5::PlanResourceChange::Request& req,
                                                tfplugin5::PlanResourceChange::Response* resp) {
  return Guard("PlanResourceChange", [&] {
    auto out = server_->PlanResourceChange(req.type_name(), FromProto(req.prior_state()),
                                           FromProto(req.proposed_new_state()),
                                           FromProto(req.config()), req.prior_private());
    ToProto(out.planned_state, resp->mutable_planned_state());
    // One response entry per path, in the server's order; with no paths the list stays empty.
    for (const auto& path : out.requires_replace) ToProto(path, resp->add_requires_replace());
    // The host hands these bytes back in the apply request, where they arrive as planned_private.
    resp->set_planned_private(out.planned_private);
    ToProto(out.diagnostics, resp->mutable_diagnostics());
    resp->set_legacy_type_system(out.legacy_type_system);
  });
}

rpc::Status ProviderService::ApplyResourceChange(const tfplugin5::ApplyResourceChange::Request& req,
                                                 tfplugin5::ApplyResourceChange::Response* resp) {
  return Guard("ApplyResourceChange", [&] {
    auto out = server_->ApplyResourceChange(req.type_name(), FromProto(req.prior_state()),
                                            FromProto(req.planned_state()), FromProto(req.config()),
                                            req.planned_private());
    // State and diagnostics are both sent without checking for errors, so an apply that fails
    // halfway can still report the state it reached.
    ToProto(out.new_state, resp->mutable_new_state());
    resp->set_private_(out.private_data);
    ToProto(out.diagnostics, resp->mutable_diagnostics());
    resp->set_legacy_type_system(out.legacy_type_system);
  });
}

rpc::Status ProviderService::ImportResourceState(const tfplugin5::ImportResourceState::Request& req,
                                                 tfplugin5::ImportResourceState::Response* resp) {
  return Guard("ImportResourceState", [&] {
    auto out = server_->ImportResourceState(req.type_name(), req.id());
    // One import id may yield several resources, each with its own type, state and private data;
    // none gives an empty list.
    for (const auto& imported : out.imported_resources) {
      auto* r = resp->add_imported_resources();
      // The name comes from the provider and goes into a protobuf string directly, not through
      // ToProto, so it needs ValidText itself.
      r->set_type_name(ValidText(imported.type_name));
      ToProto(imported.state, r->mutable_state());
      r->set_private_(imported.private_data);
    }
    ToProto(out.diagnostics, resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::ReadDataSource(const tfplugin5::ReadDataSource::Request& req,
                                            tfplugin5::ReadDataSource::Response* resp) {
  return Guard("ReadDataSource", [&] {
    auto out = server_->ReadDataSource(req.type_name(), FromProto(req.config()));
    ToProto(out.state, resp->mutable_state());
    ToProto(out.diagnostics, resp->mutable_diagnostics());
  });
}

rpc::Status ProviderService::GetFunctions(const tfplugin5::GetFunctions::Request&,
                                          tfplugin5::GetFunctions::Response*) {
  // Nothing here can throw, so Guard is not needed. The untouched response is still encoded and
  // sent.
  return rpc::Status::Ok();
}

rpc::Status ProviderService::Stop(const tfplugin5::Stop::Request&,
                                  tfplugin5::Stop::Response* resp) {
  // The server's Stop reports failure as text, which travels in the response's error field under
  // an OK status; only an exception gives a gRPC error. It may run while other calls are still
  // using the server.
  return Guard("Stop", [&] { resp->set_error(ValidText(server_->Stop())); });
}

}  // namespace tfsdk::serve
