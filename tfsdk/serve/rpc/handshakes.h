// Accepted connections that have not yet shown they are the host's: each
// waits here for its TLS handshake (or, without TLS, for its first bytes),
// all of them on one thread, for a limited time, and only then gets a thread
// of its own. A stranger's silent or stalled connections therefore hold no
// thread, and there are at most `max_pending` of them: one more displaces
// the oldest that has sent nothing yet (else the oldest), so a flood cannot
// keep the host's own connection out.
//
// The thread runs only while a connection waits; `ready` runs on it.
//
// Thread safety: Add and Stop may be called from any thread but `ready`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tfsdk/serve/rpc/call_pool.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tfsdk::serve::rpc {

struct HandshakeOptions {
  std::chrono::milliseconds timeout{10000};
  size_t max_pending = 64;
  // Takes a connection that is through: its socket and, with TLS, its
  // established TLS connection (both owned by `ready` from then on).
  std::function<void(int fd, SSL* ssl)> ready;
  ThreadStarter start_thread;  // empty: StartThread
};

class Handshakes {
 public:
  explicit Handshakes(HandshakeOptions options);
  ~Handshakes();  // Stop
  Handshakes(const Handshakes&) = delete;
  Handshakes& operator=(const Handshakes&) = delete;

  // Takes ownership of a connected, non-blocking socket; `tls` (null:
  // plaintext, wait for the first bytes only) must outlive this object.
  void Add(int fd, SSL_CTX* tls);
  // Closes the connections still waiting and waits for the thread; later
  // connections are closed at once.
  void Stop();

 private:
  struct Pending;
  void Run();
  void Wake();

  const HandshakeOptions options_;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::vector<std::pair<int, SSL_CTX*>> incoming_;  // accepted, not yet seen by the thread
  bool running_ = false;  // the thread is serving (it ends when nothing waits)
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tfsdk::serve::rpc
