/*
 * Implements the shutdown signal and the broker, controller and stdio services. A Shutdown call
 * sets the signal, which wakes waiters through the condition variable and pollers through the
 * descriptor. Each Register adds its handler to the method table under the full gRPC path.
 */
#include "tfsdk/serve/plugin_services.h"

#include <chrono>

#include "tfsdk/serve/platform/wake_fd.h"

namespace tfsdk::serve {

ShutdownSignal::ShutdownSignal() : fd_(platform::OpenWakeFd()) {}

ShutdownSignal::~ShutdownSignal() {
  if (fd_ >= 0) platform::CloseWakeFd(fd_);
}

void ShutdownSignal::Request() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the first request posts to the descriptor; nothing here drains it, so it stays readable.
  // Without a descriptor, waiters on the condition variable are still woken.
  if (!requested_ && fd_ >= 0) {
    platform::PostWake(fd_);
  }
  requested_ = true;
  cv_.notify_all();
}

void ShutdownSignal::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate makes a request that came before the wait return at once and ignores spurious
  // wake-ups.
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
  // Returns without ending the stream, which leaves it open.
  method.attach = [](const std::shared_ptr<rpc::OpenStream>&) {};
  (*methods)["/plugin.GRPCBroker/StartStream"] = std::move(method);
}

void ControllerService::Register(rpc::MethodTable* methods) {
  (*methods)["/plugin.GRPCController/Shutdown"] = rpc::UnaryMethod<plugin::Empty, plugin::Empty>(
      [this](const plugin::Empty& req, plugin::Empty* resp) { return Shutdown(req, resp); },
      rpc::Dispatch::kInline);
}

rpc::Status ControllerService::Shutdown(const plugin::Empty&, plugin::Empty*) {
  signal_->Request();
  return rpc::Status::Ok();
}

void StdioService::Register(rpc::MethodTable* methods) {
  rpc::Method method;
  method.attach = [this](std::shared_ptr<rpc::OpenStream> stream) {
    StreamStdio(std::move(stream));
  };
  (*methods)["/plugin.GRPCStdio/StreamStdio"] = std::move(method);
}

void StdioService::StreamStdio(std::shared_ptr<rpc::OpenStream> stream) {
  // With no capture, or once shutdown was requested, the stream ends with OK and is never
  // attached.
  if (capture_ == nullptr || signal_->requested()) {
    stream->End(rpc::Status::Ok());
    return;
  }
  // Both callbacks hold a shared_ptr copy, so the stream outlives this call for as long as the
  // capture keeps them. The first returns the result of Write to the capture, and the second ends
  // the stream with OK.
  capture_->Attach(
      [stream](const StdioCapture::Chunk& chunk) {
        plugin::StdioData data;
        data.set_channel(chunk.channel == StdioCapture::Channel::kStdout
                             ? plugin::StdioData::STDOUT
                             : plugin::StdioData::STDERR);
        data.set_data(chunk.data);
        return stream->Write(data.SerializeAsString());
      },
      [stream] { stream->End(rpc::Status::Ok()); });
}

}  // namespace tfsdk::serve
