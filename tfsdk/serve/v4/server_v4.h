// The old host protocol's connections: accepting them on the listener,
// the stream multiplexer on each, the Control and Dispenser services on the
// first stream, the host's stdout and stderr streams, and one provider
// instance per dispense on the stream the host dials through the broker.
//
// The listener is on loopback without TLS, so anything on the machine may
// connect. What a peer can make the server hold is bounded, never by what
// the peer sends:
// - connections served at once (a new one displaces the oldest that has
//   not yet sent a request, else it is refused);
// - a connection must have sent its first request in full within
//   `first_request_timeout`, a dialled stream its broker id within
//   `broker_timeout`; silent ones are closed;
// - streams per connection, and streams waiting for their broker id;
// - reserved broker ids (dispenses not yet dialled);
// - calls running at once, shared by every stream (CallSlots), and the
//   memory of requests being received and of running calls' arguments
//   (a request beyond it fails with an error reply).
// A thread the system refuses fails that connection, stream or call, with a
// log line or an error reply; the process goes on.
//
// The server ends on Control.Quit, or once a connection its peer closed
// leaves no connection open (the host is gone). A connection that hung up
// before sending any request may be a stranger's: it ends the server only
// when no connection opens within `hangup_grace` after it.
//
// Thread safety: Run blocks the calling thread; Stop may be called from any
// thread. The destructor closes every connection and waits for the threads
// the server started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "tfsdk/schema/provider_server.h"
#include "tfsdk/serve/v4/netrpc.h"
#include "tfsdk/serve/v4/yamux.h"

namespace tfsdk::serve::v4 {

inline constexpr const char* kDispenseName = "provider";

struct ServerOptions {
  SessionLimits session;
  size_t max_connections = 4;  // the host dials once
  std::chrono::milliseconds first_request_timeout{10000};
  std::chrono::milliseconds broker_timeout{5000};  // as the host's own broker
  std::chrono::milliseconds hangup_grace{2000};
  size_t max_unannounced_streams = 8;              // per connection
  size_t max_reserved_ids = 64;                    // per connection
  int max_calls = CallSlots::kDefault;
  // Memory for requests being received and the arguments of running calls,
  // all connections together (one value alone may take 256 MiB).
  size_t max_request_memory = size_t{1} << 30;
  ThreadStarter start_thread;  // empty: StartDetached (tests refuse threads here)
};

using ProviderFactory = std::function<std::shared_ptr<schema::ProviderServer>()>;

class Server {
 public:
  Server(ProviderFactory factory, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts on `listen_fd` until the server ends (see above), then closes
  // every connection. Returns false if it could not wait at all.
  bool Run(int listen_fd);
  void Stop();

  struct Connection;  // implementation detail

 private:
  Error Spawn(std::function<void()> body);
  void Admit(int fd);
  void ServeConnection(const std::shared_ptr<Connection>& conn);
  void ServeControl(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Stream>& s);
  void ServeDispensed(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Stream>& s);
  void Finished(const std::shared_ptr<Connection>& conn);

  const ProviderFactory factory_;
  const ServerOptions options_;
  CallSlots calls_;
  gob::MemoryBudget request_memory_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Connection>> connections_;
  bool stopping_ = false;
  bool host_gone_ = false;
  // Set when the last connection hung up without a request: the server ends
  // then unless another connection opens first.
  std::chrono::steady_clock::time_point end_after_ = std::chrono::steady_clock::time_point::max();
  int live_threads_ = 0;
};

}  // namespace tfsdk::serve::v4
