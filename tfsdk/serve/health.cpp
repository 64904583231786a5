#include "tfsdk/serve/health.h"

#include <chrono>

namespace tfsdk::serve {
namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) {
  return service.empty() || service == "plugin";
}

HealthCheckResponse::ServingStatus StatusOf(const ShutdownSignal& signal) {
  return signal.requested() ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING;
}

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  if (!Known(request->service()))
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  response->set_status(StatusOf(*signal_));
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  HealthCheckResponse response;
  response.set_status(Known(request->service()) ? StatusOf(*signal_)
                                                : HealthCheckResponse::SERVICE_UNKNOWN);
  if (!writer->Write(response)) return grpc::Status::OK;
  // The sync API has no cancellation callback, so the wait is sliced.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  while (!context->IsCancelled() && !signal_->WaitFor(kSlice)) {
  }
  return grpc::Status::OK;
}

}  // namespace tfsdk::serve
