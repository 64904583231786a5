// The plug-in side services next to the provider on the same server:
// the connection broker (accepted, never used), the controller (the host's
// shutdown request) and the stdio stream (our captured output).
// The health service is in health.h.
//
// Thread safety: every service may be called concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "proto/grpc_broker.pb.h"
#include "proto/grpc_controller.pb.h"
#include "proto/grpc_stdio.pb.h"
#include "tfsdk/serve/rpc/call.h"
#include "tfsdk/serve/stdio.h"

namespace tfsdk::serve {

// Set once by the controller (or by a failure); the serving thread waits on it.
class ShutdownSignal {
 public:
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  void Request();
  void Wait();
  // Waits at most `limit`; true once requested.
  bool WaitFor(std::chrono::milliseconds limit) const;
  bool requested() const;
  // Readable (for poll) once requested.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
};

class BrokerService final {
 public:
  // The host's broker stream is held open, its messages discarded; nothing
  // is ever sent on it.
  void Register(rpc::MethodTable* methods);
};

class ControllerService final {
 public:
  explicit ControllerService(ShutdownSignal* signal) : signal_(signal) {}
  void Register(rpc::MethodTable* methods);
  // Replies, then lets the serving thread stop the server.
  rpc::Status Shutdown(const plugin::Empty&, plugin::Empty*);

 private:
  ShutdownSignal* signal_;
};

class StdioService final {
 public:
  // `capture` may be null (nothing captured): the stream then ends at once.
  explicit StdioService(StdioCapture* capture, const ShutdownSignal* signal)
      : capture_(capture), signal_(signal) {}
  // The stream forwards captured output, from the capture's own thread,
  // until the host cancels it or the capture stops.
  void Register(rpc::MethodTable* methods);

 private:
  void StreamStdio(std::shared_ptr<rpc::OpenStream> stream);

  StdioCapture* capture_;
  const ShutdownSignal* signal_;
};

}  // namespace tfsdk::serve
