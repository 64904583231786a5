#include "tfsdk/serve/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tfsdk::serve {

ConnectionAcceptor::ConnectionAcceptor(int listen_fd, HandOff hand_off, OnFailure on_failure)
    : listen_fd_(listen_fd), hand_off_(std::move(hand_off)), on_failure_(std::move(on_failure)) {}

ConnectionAcceptor::~ConnectionAcceptor() {
  StopAccepting();
}

void ConnectionAcceptor::Start() {
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void ConnectionAcceptor::AcceptLoop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
      }
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of resources for now; the host retries its dial.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      on_failure_(std::string("accept: ") + std::strerror(err));
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
    }
    hand_off_(fd);
  }
}

void ConnectionAcceptor::StopAccepting() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && !accept_thread_.joinable()) return;
    stopping_ = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
}

}  // namespace tfsdk::serve
