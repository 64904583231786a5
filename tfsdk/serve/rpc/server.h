// A gRPC server over HTTP/2 for the host's one connection (or a few): the
// methods registered at construction, each connection served on a thread of
// its own, calls on a pool of reused threads.
//
// Thread safety: ServeConnection and Shutdown may be called from any thread;
// the destructor shuts down and waits for every thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tfsdk/serve/rpc/call.h"
#include "tfsdk/serve/rpc/call_pool.h"
#include "tfsdk/serve/rpc/connection.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tfsdk::serve::rpc {

struct ServerOptions {
  size_t max_message_bytes = 4 * 1024 * 1024;
  // Call threads kept for the next calls once theirs is done.
  int idle_call_threads = 16;
};

class Server {
 public:
  Server(MethodTable methods, const ServerOptions& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves one accepted, non-blocking socket (which the server now owns);
  // `tls` (may be null for plaintext) must outlive the server. After
  // Shutdown the socket is closed at once.
  void ServeConnection(int fd, SSL_CTX* tls);

  // Takes no new calls (the host is told so), gives the unary calls in flight
  // up to `grace` to finish and their replies to go out, cancels the streams,
  // then ends every connection still open, which cancels the calls still
  // running, and waits for the connection threads.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Served {
    std::shared_ptr<Connection> connection;
    std::thread thread;
  };

  const MethodTable methods_;
  const ServerOptions options_;
  CallCounter unary_calls_;
  CallCounter connections_;  // connection threads still serving
  CallPool pool_;            // after the methods: its threads run them until it is gone
  std::mutex mu_;
  bool shut_down_ = false;
  std::vector<Served> served_;
};

}  // namespace tfsdk::serve::rpc
