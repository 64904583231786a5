// A tiny HTTP/1.1 server on 127.0.0.1 that records every request byte for
// byte and answers with scripted raw bytes, so tests can check exactly what
// went on the wire and feed the client replies no well-behaved server sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tfsdk::http::testing {

// With both flags false the connection stays open and the next request on it is read.
struct WireReply {
  std::string bytes;   // written as they are
  bool close = false;  // close the connection after writing
  bool reset = false;  // close with a TCP reset instead of an orderly close
};

// One thread accepts connections and each connection gets its own thread. mu_ guards the lists
// they share, but the handler runs outside it, so calls from different connections may overlap.
class WireServer {
 public:
  using Handler = std::function<WireReply(const std::string& raw_request)>;

  explicit WireServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    // The port was left at zero, so the system picked a free one; this reads it back. The socket
    // already listens, so clients may connect as soon as the constructor returns.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters. Shutting the listener down wakes accept, and once the acceptor has ended no
  // connection can be added. Shutting each open socket down then wakes its blocked read.
  ~WireServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding mu_, because Serve takes that lock on its way out.
    for (std::thread& t : connections_) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int accepted() const { return accepted_; }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      std::lock_guard<std::mutex> lock(mu_);
      open_fds_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads one request (head, then a Content-Length body); false on EOF.
  static bool ReadRequest(int fd, std::string& pending, std::string& request) {
    char buf[65536];
    size_t head_end;
    // pending may already hold the start of this request, left over from the previous read.
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    size_t length = 0;
    std::string head = pending.substr(0, head_end);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    size_t at = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:". Lowercasing keeps the length, so the offset also
    // fits the original head.
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes with a 13-byte body gives 67.
    size_t total = head_end + 4 + length;
    while (pending.size() < total) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    request = pending.substr(0, total);
    // Bytes beyond this request stay for the next call.
    pending.erase(0, total);
    return true;
  }

  void Serve(int fd) {
    std::string pending, request;
    while (ReadRequest(fd, pending, request)) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
      }
      WireReply reply = handler_(request);
      std::string_view out = reply.bytes;
      while (!out.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process. A partial send is continued by the loop.
        ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        out.remove_prefix(static_cast<size_t>(n));
      }
      if (reply.reset) {
        linger lin{1, 0};  // close() then sends RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
      }
      if (reply.close || reply.reset) break;
    }
    // Removing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has been reused.
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

}  // namespace tfsdk::http::testing
