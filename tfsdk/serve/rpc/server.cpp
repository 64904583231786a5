/*
 * Takes a socket through two hand-overs: ServeConnection passes it to the handshake thread, and
 * that thread calls StartConnection, which gives it a thread of its own and an entry in `served_`.
 * `mu_` guards `served_` and `shut_down_`; StartConnection checks the flag again because a
 * shutdown may begin during the handshake. Shutdown stops the handshakes first, then winds down
 * calls, streams, connections and threads in that order.
 */
#include "tfsdk/serve/rpc/server.h"

#include <unistd.h>

#include <algorithm>

#include "tfsdk/log.h"
#include "tfsdk/serve/start_thread.h"

namespace tfsdk::serve::rpc {
namespace {

CallPoolOptions PoolOptions(const ServerOptions& options) {
  CallPoolOptions pool;
  pool.max_idle = options.idle_call_threads;
  pool.max_threads = options.max_call_threads;
  pool.max_queued = options.max_queued_calls;
  pool.start_thread = options.start_thread;
  return pool;
}

}  // namespace

Server::Server(MethodTable methods, const ServerOptions& options)
    : methods_(std::move(methods)),
      options_(options),
      pool_(PoolOptions(options)),
      handshakes_({.timeout = options.handshake_timeout,
                   .max_pending = options.max_pending_handshakes,
                   .ready = [this](int fd, SSL* ssl) { StartConnection(fd, ssl); },
                   .start_thread = options.start_thread}) {}

// `mu_` and `served_` are destroyed before `handshakes_`, so its thread must be stopped here, or
// `ready` could lock a mutex that is gone.
Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
}

void Server::ServeConnection(int fd, SSL_CTX* tls) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) {
      ::close(fd);
      return;
    }
  }
  handshakes_.Add(fd, tls);
}

void Server::StartConnection(int fd, SSL* ssl) {
  ConnectionOptions conn;
  conn.methods = &methods_;
  conn.pool = &pool_;
  conn.unary_calls = &unary_calls_;
  conn.running = &connections_;
  conn.max_message_bytes = options_.max_message_bytes;
  conn.max_concurrent_streams = options_.max_concurrent_streams;
  conn.max_unsent_reply_bytes = options_.max_unsent_reply_bytes;
  // The connection owns both from here on, whatever happens next.
  auto connection = std::make_shared<Connection>(fd, ssl, conn);
  std::lock_guard<std::mutex> lock(mu_);
  if (shut_down_) return;
  // Connections that have ended leave the list (their threads are done).
  for (auto it = served_.begin(); it != served_.end();) {
    if (it->connection->finished()) {
      // Joined before the erase: destroying a joinable std::thread terminates the process.
      it->thread.join();
      it = served_.erase(it);
    } else {
      ++it;
    }
  }
  // The floor of 1 also keeps a negative limit from becoming a huge size_t. With a limit of 16,
  // the 17th connection is refused.
  if (served_.size() >= static_cast<size_t>(std::max(1, options_.max_connections))) {
    Log("[DEBUG] plugin connection refused: " + std::to_string(served_.size()) +
        " connections are served already");
    return;
  }
  std::thread thread;
  auto run = [connection] { connection->Run(); };
  // Counted before the thread exists, so that WaitIdle in Shutdown cannot miss it; a refused
  // thread never runs, so the failure path takes the count back.
  connections_.Begin();
  if (Error err =
          options_.start_thread ? options_.start_thread(run, &thread) : StartThread(run, &thread)) {
    connections_.End();
    Log("[ERROR] plugin connection refused: " + err.message());
    return;
  }
  served_.push_back({std::move(connection), std::move(thread)});
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_down_ = true;
  }
  // Outside the lock: a handshake that has just finished takes it.
  handshakes_.Stop();
  // The handshake thread has ended, so nothing adds to `served_` any more; swapping it out lets
  // the waits and joins run without the lock.
  std::vector<Served> served;
  {
    std::lock_guard<std::mutex> lock(mu_);
    served.swap(served_);
  }
  // One deadline covers both waits: of a 500 ms grace, calls that take 300 leave about 200 for the
  // connections, and an overrun leaves 0.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  for (Served& s : served) s.connection->GoAway();
  unary_calls_.WaitIdle(left());
  // A connection ends by itself once its streams are gone and every reply
  // is out (a large one may still wait for the host's flow-control window).
  for (Served& s : served) s.connection->EndStreams();
  connections_.WaitIdle(left());
  for (Served& s : served) s.connection->Close();
  for (Served& s : served) {
    if (s.thread.joinable()) s.thread.join();
  }
}

}  // namespace tfsdk::serve::rpc
