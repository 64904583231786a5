#include "tfsdk/serve/plugin_services.h"

#include <chrono>

namespace tfsdk::serve {

void ShutdownSignal::Request() {
  std::lock_guard<std::mutex> lock(mu_);
  requested_ = true;
  cv_.notify_all();
}

void ShutdownSignal::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return requested_; });
}

bool ShutdownSignal::WaitFor(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return requested_; });
}

bool ShutdownSignal::requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requested_;
}

grpc::Status BrokerService::StartStream(
    grpc::ServerContext*, grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) {
  plugin::ConnInfo ignored;
  while (stream->Read(&ignored)) {
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                         plugin::Empty*) {
  signal_->Request();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>* writer) {
  if (capture_ == nullptr) return grpc::Status::OK;
  // The sync API has no cancellation callback, so the wait is sliced to
  // notice a cancelled stream; stopping the capture wakes it at once.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  while (!context->IsCancelled() && !signal_->requested()) {
    StdioCapture::Chunk chunk;
    if (!capture_->Next(&chunk, kSlice)) {
      if (capture_->stopping()) break;
      continue;
    }
    plugin::StdioData data;
    data.set_channel(chunk.channel == StdioCapture::Channel::kStdout ? plugin::StdioData::STDOUT
                                                                     : plugin::StdioData::STDERR);
    data.set_data(std::move(chunk.data));
    if (!writer->Write(data)) break;
  }
  return grpc::Status::OK;
}

}  // namespace tfsdk::serve
