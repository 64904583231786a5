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

void BrokerService::Register(rpc::MethodTable* methods) {
  rpc::Method method;
  method.streaming = [this](rpc::Stream& stream) { return StartStream(stream); };
  (*methods)["/plugin.GRPCBroker/StartStream"] = std::move(method);
}

rpc::Status BrokerService::StartStream(rpc::Stream& stream) {
  std::string ignored;
  while (stream.Read(&ignored)) {
  }
  return rpc::Status::Ok();
}

void ControllerService::Register(rpc::MethodTable* methods) {
  (*methods)["/plugin.GRPCController/Shutdown"] =
      rpc::UnaryMethod<plugin::Empty, plugin::Empty>(
          [this](const plugin::Empty& req, plugin::Empty* resp) { return Shutdown(req, resp); },
          rpc::Dispatch::kInline);
}

rpc::Status ControllerService::Shutdown(const plugin::Empty&, plugin::Empty*) {
  signal_->Request();
  return rpc::Status::Ok();
}

void StdioService::Register(rpc::MethodTable* methods) {
  (*methods)["/plugin.GRPCStdio/StreamStdio"] =
      rpc::ServerStreamingMethod<google::protobuf::Empty, plugin::StdioData>(
          [this](const google::protobuf::Empty& req, rpc::Writer<plugin::StdioData>& writer) {
            return StreamStdio(req, writer);
          });
}

rpc::Status StdioService::StreamStdio(const google::protobuf::Empty&,
                                      rpc::Writer<plugin::StdioData>& writer) {
  if (capture_ == nullptr) return rpc::Status::Ok();
  // The wait is sliced to notice a cancelled stream; stopping the capture
  // wakes it at once.
  constexpr auto kSlice = std::chrono::milliseconds(200);
  while (!writer.IsCancelled() && !signal_->requested()) {
    StdioCapture::Chunk chunk;
    if (!capture_->Next(&chunk, kSlice)) {
      if (capture_->stopping()) break;
      continue;
    }
    plugin::StdioData data;
    data.set_channel(chunk.channel == StdioCapture::Channel::kStdout ? plugin::StdioData::STDOUT
                                                                     : plugin::StdioData::STDERR);
    data.set_data(std::move(chunk.data));
    if (!writer.Write(data)) break;
  }
  return rpc::Status::Ok();
}

}  // namespace tfsdk::serve
