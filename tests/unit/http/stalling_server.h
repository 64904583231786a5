// Peers that keep a client waiting, on 127.0.0.1: one that stops answering
// (or never lets a connection stand), and one that answers slowly but
// steadily, a piece at a time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tfsdk::http::testing {

// A listening socket on a free loopback port.
inline int ListenOnLoopback(int backlog, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Serves each accepted connection on a thread of its own until the server is
// destroyed; `serve` gets the socket and a flag that turns true at the end.
class LoopbackServer {
 public:
  template <typename Serve>
  explicit LoopbackServer(Serve serve) {
    listen_fd_ = ListenOnLoopback(16, &port_);
    acceptor_ = std::thread([this, serve] {
      for (;;) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        ++accepted_;
        std::lock_guard<std::mutex> lock(mu_);
        fds_.push_back(fd);
        threads_.emplace_back([this, serve, fd] { serve(fd, stopping_); });
      }
    });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

// Reads a connection until it closes or the server stops; each time a
// request head ends (a blank line), `on_request` gets its number (1, 2, ...).
template <typename OnRequest>
void ReadRequests(int fd, const std::atomic<bool>& stopping, OnRequest on_request) {
  std::string pending;
  int count = 0;
  char buf[4096];
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
      pending.erase(0, end + 4);
      on_request(fd, ++count);
    }
  }
}

// A server that accepts connections, reads what comes, answers the first
// `answered` requests of each connection with a short 200 reply (a body of
// `partial` bytes out of the `partial` + 10 announced, when `partial` > 0)
// and then writes nothing more.
class SilentServer {
 public:
  explicit SilentServer(int answered = 0, int partial = 0)
      : server_([this, answered, partial](int fd, const std::atomic<bool>& stopping) {
          ReadRequests(fd, stopping, [&](int conn_fd, int number) {
            ++requests_;
            std::string reply;
            if (number <= answered) {
              reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            } else if (partial > 0) {
              reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(partial + 10) +
                      "\r\n\r\n" + std::string(static_cast<size_t>(partial), 'x');
            }
            if (!reply.empty()) ::send(conn_fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          });
        }) {}

  std::string url(const std::string& scheme, const std::string& path) const {
    return server_.url(scheme, path);
  }
  int accepted() const { return server_.accepted(); }
  int requests() const { return requests_; }

 private:
  std::atomic<int> requests_{0};
  LoopbackServer server_;
};

// A listening socket whose backlog is full and which never accepts: a new
// connection to it never stands (the kernel drops its handshake).
class FullBacklog {
 public:
  FullBacklog() {
    listen_fd_ = ListenOnLoopback(0, &port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;

  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A server that answers every request with `pieces` written one after the
// other, `gap` apart: a slow reply that never stops arriving.
class SlowServer {
 public:
  SlowServer(std::vector<std::string> pieces, std::chrono::milliseconds gap)
      : server_([pieces, gap](int fd, const std::atomic<bool>& stopping) {
          ReadRequests(fd, stopping, [&](int conn_fd, int) {
            for (const std::string& piece : pieces) {
              if (stopping) return;
              std::this_thread::sleep_for(gap);
              ::send(conn_fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            }
          });
        }) {}

  std::string url(const std::string& path) const { return server_.url("http", path); }

 private:
  LoopbackServer server_;
};

}  // namespace tfsdk::http::testing
