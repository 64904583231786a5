// The health service the host may ask (grpc.health.v1.Health): the plug-in
// as a whole ("") and the service "plugin" are SERVING until shutdown was
// requested, then NOT_SERVING; any other name is unknown. A small service of
// our own instead of gRPC's built-in one, which brings threads of its own.
//
// Thread safety: may be called concurrently.
#pragma once

#include "tfsdk/serve/health.grpc.pb.h"
#include "tfsdk/serve/plugin_services.h"

namespace tfsdk::serve {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(const ShutdownSignal* signal) : signal_(signal) {}

  // Unknown names fail with NOT_FOUND, as the standard service does.
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::health::v1::HealthCheckResponse*) override;
  // Sends the status once (SERVICE_UNKNOWN for unknown names), then holds the
  // stream until the host cancels it or shutdown was requested; the status
  // changes only then, and the stream ends there.
  grpc::Status Watch(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>*) override;

 private:
  const ShutdownSignal* signal_;
};

}  // namespace tfsdk::serve
