// The health service the host may ask (grpc.health.v1.Health): the plug-in
// as a whole ("") and the service "plugin" are SERVING until shutdown was
// requested, then NOT_SERVING; any other name is unknown. A small service of
// our own.
//
// Thread safety: may be called concurrently.
#pragma once

#include "tfsdk/serve/health.pb.h"
#include "tfsdk/serve/plugin_services.h"

namespace tfsdk::serve {

class HealthService final {
 public:
  explicit HealthService(const ShutdownSignal* signal) : signal_(signal) {}
  void Register(rpc::MethodTable* methods);

  // Unknown names fail with NOT_FOUND, as the standard service does.
  rpc::Status Check(const grpc::health::v1::HealthCheckRequest& request,
                    grpc::health::v1::HealthCheckResponse* response);
  // Sends the status once (SERVICE_UNKNOWN for unknown names), then holds the
  // stream until the host cancels it or shutdown was requested; the status
  // changes only then, and the stream ends there.
  rpc::Status Watch(const grpc::health::v1::HealthCheckRequest& request,
                    rpc::Writer<grpc::health::v1::HealthCheckResponse>& writer);

 private:
  const ShutdownSignal* signal_;
};

}  // namespace tfsdk::serve
