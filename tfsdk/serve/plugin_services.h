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

#include <google/protobuf/empty.pb.h>

#include "proto/grpc_broker.pb.h"
#include "proto/grpc_controller.pb.h"
#include "proto/grpc_stdio.pb.h"
#include "tfsdk/serve/rpc/call.h"
#include "tfsdk/serve/stdio.h"

namespace tfsdk::serve {

// Set once by the controller (or by a failure); the serving thread waits on it.
class ShutdownSignal {
 public:
  void Request();
  void Wait();
  // Waits at most `limit`; true once requested.
  bool WaitFor(std::chrono::milliseconds limit) const;
  bool requested() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
};

class BrokerService final {
 public:
  void Register(rpc::MethodTable* methods);
  // Reads and discards until the host closes the stream; never sends.
  rpc::Status StartStream(rpc::Stream& stream);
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
  void Register(rpc::MethodTable* methods);
  // Streams captured output until the host cancels or the server stops.
  rpc::Status StreamStdio(const google::protobuf::Empty&, rpc::Writer<plugin::StdioData>& writer);

 private:
  StdioCapture* capture_;
  const ShutdownSignal* signal_;
};

}  // namespace tfsdk::serve
