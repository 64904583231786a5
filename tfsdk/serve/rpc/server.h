// A gRPC server over HTTP/2 for the host's one connection (or a few): the
// methods registered at construction; connections wait for their TLS
// handshake together on one thread (see handshakes.h), then each is served
// on a thread of its own; calls run on a pool of reused threads. Every
// count of threads, connections and streams is bounded by the options, and
// a thread the system refuses fails that one connection or call.
//
// Thread safety: ServeConnection and Shutdown may be called from any thread;
// the destructor shuts down and waits for every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tfsdk/serve/rpc/call.h"
#include "tfsdk/serve/rpc/call_pool.h"
#include "tfsdk/serve/rpc/connection.h"
#include "tfsdk/serve/rpc/handshakes.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tfsdk::serve::rpc {

struct ServerOptions {
  size_t max_message_bytes = 4 * 1024 * 1024;
  // Call threads kept for the next calls once theirs is done.
  int idle_call_threads = 16;
  // Streams the host may open at once on one connection (advertised): it
  // opens one per concurrent call, so this must exceed its parallelism (at
  // most 256 in practice) plus its open streams and bookkeeping.
  uint32_t max_concurrent_streams = 512;
  // Call threads at most; the calls beyond them wait for one, up to
  // `max_queued_calls`. As many as one connection's streams, so the host's
  // calls never wait behind each other.
  int max_call_threads = 512;
  int max_queued_calls = 4096;
  // Reply bytes of one connection that may wait for the peer's flow-control
  // window before its next calls wait for room (see connection.h).
  size_t max_unsent_reply_bytes = 16 * 1024 * 1024;
  // Connections served at once, and the time and number of those still in
  // their TLS handshake.
  int max_connections = 16;
  std::chrono::milliseconds handshake_timeout{10000};
  size_t max_pending_handshakes = 64;
  ThreadStarter start_thread;  // empty: StartThread; tests put a refusing one in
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
  // A connection through its handshake gets its thread (on the handshake thread).
  void StartConnection(int fd, SSL* ssl);

  const MethodTable methods_;
  const ServerOptions options_;
  CallCounter unary_calls_;
  CallCounter connections_;  // connection threads still serving
  CallPool pool_;            // after the methods: its threads run them until it is gone
  Handshakes handshakes_;
  std::mutex mu_;
  bool shut_down_ = false;
  std::vector<Served> served_;
};

}  // namespace tfsdk::serve::rpc
