// The plug-in side services next to the provider on the same gRPC server:
// the connection broker (accepted, never used), the controller (the host's
// shutdown request) and the stdio stream (our captured output).
// The health service is in health.h.
//
// Thread safety: every service may be called concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "proto/grpc_broker.grpc.pb.h"
#include "proto/grpc_controller.grpc.pb.h"
#include "proto/grpc_stdio.grpc.pb.h"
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

class BrokerService final : public plugin::GRPCBroker::Service {
 public:
  // Reads and discards until the host closes the stream; never sends.
  grpc::Status StartStream(grpc::ServerContext*,
                           grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>*) override;
};

class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(ShutdownSignal* signal) : signal_(signal) {}
  // Replies, then lets the serving thread stop the server.
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override;

 private:
  ShutdownSignal* signal_;
};

class StdioService final : public plugin::GRPCStdio::Service {
 public:
  // `capture` may be null (nothing captured): the stream then ends at once.
  explicit StdioService(StdioCapture* capture, const ShutdownSignal* signal)
      : capture_(capture), signal_(signal) {}
  // Streams captured output until the host cancels or the server stops.
  grpc::Status StreamStdio(grpc::ServerContext*, const google::protobuf::Empty*,
                           grpc::ServerWriter<plugin::StdioData>*) override;

 private:
  StdioCapture* capture_;
  const ShutdownSignal* signal_;
};

}  // namespace tfsdk::serve
