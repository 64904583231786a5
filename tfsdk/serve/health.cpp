/*
 * Answers health checks from the shutdown signal alone: Check returns the current status once,
 * while Watch sends it and then keeps its call open. Both read the signal through a plain pointer,
 * so it must outlive the service. The handlers that Register installs capture this, so the service
 * must in turn outlive their use.
 */
#include "tfsdk/serve/health.h"

#include <chrono>

namespace tfsdk::serve {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) {
  return service.empty() || service == "plugin";
}

HealthCheckResponse::ServingStatus StatusOf(const ShutdownSignal& signal) {
  return signal.requested() ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING;
}

}  // namespace

void HealthService::Register(rpc::MethodTable* methods) {
  (*methods)["/grpc.health.v1.Health/Check"] =
      rpc::UnaryMethod<HealthCheckRequest, HealthCheckResponse>(
          [this](const HealthCheckRequest& req, HealthCheckResponse* resp) {
            return Check(req, resp);
          },
          rpc::Dispatch::kInline);
  (*methods)["/grpc.health.v1.Health/Watch"] =
      rpc::ServerStreamingMethod<HealthCheckRequest, HealthCheckResponse>(
          [this](const HealthCheckRequest& req, rpc::Writer<HealthCheckResponse>& writer) {
            return Watch(req, writer);
          });
}

rpc::Status HealthService::Check(const HealthCheckRequest& request, HealthCheckResponse* response) {
  if (!Known(request.service())) return rpc::Status{rpc::Code::kNotFound, "unknown service"};
  response->set_status(StatusOf(*signal_));
  return rpc::Status::Ok();
}

rpc::Status HealthService::Watch(const HealthCheckRequest& request,
                                 rpc::Writer<HealthCheckResponse>& writer) {
  HealthCheckResponse response;
  response.set_status(Known(request.service()) ? StatusOf(*signal_)
                                               : HealthCheckResponse::SERVICE_UNKNOWN);
  // A failed write means the stream can take nothing more, so the call just ends.
  if (!writer.Write(response)) return rpc::Status::Ok();
  // The wait is sliced to notice a cancelled stream.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  // WaitFor returns true as soon as shutdown is requested; a cancelled stream is noticed at the
  // next check, after about 200 ms at most.
  while (!writer.IsCancelled() && !signal_->WaitFor(kSlice)) {
  }
  return rpc::Status::Ok();
}

}  // namespace tfsdk::serve
