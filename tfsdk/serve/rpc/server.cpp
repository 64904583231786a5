#include "tfsdk/serve/rpc/server.h"

#include <unistd.h>

#include <algorithm>

namespace tfsdk::serve::rpc {

Server::Server(MethodTable methods, const ServerOptions& options)
    : methods_(std::move(methods)), options_(options), pool_(options.idle_call_threads) {}

Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
}

void Server::ServeConnection(int fd, SSL_CTX* tls) {
  ConnectionOptions conn;
  conn.tls = tls;
  conn.methods = &methods_;
  conn.pool = &pool_;
  conn.unary_calls = &unary_calls_;
  conn.running = &connections_;
  conn.max_message_bytes = options_.max_message_bytes;
  std::lock_guard<std::mutex> lock(mu_);
  if (shut_down_) {
    ::close(fd);
    return;
  }
  // Connections that have ended leave the list (their threads are done).
  for (auto it = served_.begin(); it != served_.end();) {
    if (it->connection->finished()) {
      it->thread.join();
      it = served_.erase(it);
    } else {
      ++it;
    }
  }
  auto connection = std::make_shared<Connection>(fd, conn);
  connections_.Begin();
  std::thread thread([connection] { connection->Run(); });
  served_.push_back({std::move(connection), std::move(thread)});
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  std::vector<Served> served;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_down_ = true;
    served.swap(served_);
  }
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
