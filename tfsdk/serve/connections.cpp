#include "tfsdk/serve/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tfsdk/log.h"

namespace tfsdk::serve {
namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr size_t kMaxBuffered = 1024 * 1024;

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits until `fd` is ready for `events` or the stop pipe fires.
bool WaitReady(int fd, short events, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    return true;
  }
}

// Runs the server side of the TLS handshake on a non-blocking socket.
bool Handshake(SSL* ssl, int fd, int stop_fd) {
  while (true) {
    int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    int err = SSL_get_error(ssl, r);
    short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0) {
      unsigned long code = ERR_get_error();
      char buf[256] = "connection closed";
      if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
      ERR_clear_error();
      Log(std::string("[DEBUG] plugin TLS handshake failed: ") + buf);
      return false;
    }
    if (!WaitReady(fd, events, stop_fd)) return false;
  }
}

// Moves bytes both ways between the TLS connection and the plaintext socket
// until either side closes or the stop pipe fires. An operation that would
// block is not tried again until poll says its descriptor is ready, so each
// message costs as few system calls as it can.
void Pump(SSL* ssl, int tcp_fd, int plain_fd, int stop_fd) {
  std::string to_plain;  // decrypted, waiting for gRPC
  std::string to_tls;    // from gRPC, waiting to be encrypted
  bool tls_closed = false;
  bool plain_closed = false;
  // What a blocked operation waits for on its descriptor (0: not blocked).
  short tls_read_wait = 0;
  short tls_write_wait = 0;
  bool plain_read_blocked = false;
  bool plain_write_blocked = false;
  char buf[kChunk];
  auto tls_wait = [&](int r) -> short {
    int err = SSL_get_error(ssl, r);
    if (err == SSL_ERROR_WANT_READ) return POLLIN;
    if (err == SSL_ERROR_WANT_WRITE) return POLLOUT;
    ERR_clear_error();
    return 0;
  };
  while (true) {
    bool progress = true;
    while (progress) {
      progress = false;
      if (!tls_closed && tls_read_wait == 0 && to_plain.size() < kMaxBuffered) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          to_plain.append(buf, static_cast<size_t>(n));
          progress = true;
        } else {
          tls_read_wait = tls_wait(n);
          if (tls_read_wait == 0) tls_closed = true;
        }
      }
      if (!to_plain.empty() && !plain_write_blocked) {
        ssize_t n = ::send(plain_fd, to_plain.data(), to_plain.size(), MSG_NOSIGNAL);
        if (n > 0) {
          to_plain.erase(0, static_cast<size_t>(n));
          progress = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          plain_write_blocked = true;
        } else {
          return;  // gRPC closed its end
        }
      }
      if (to_tls.empty() && !plain_closed && !plain_read_blocked) {
        ssize_t n = ::recv(plain_fd, buf, sizeof buf, 0);
        if (n > 0) {
          to_tls.assign(buf, static_cast<size_t>(n));
          progress = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          plain_read_blocked = true;
        } else {
          plain_closed = true;
        }
      }
      if (!to_tls.empty() && tls_write_wait == 0) {
        int n = SSL_write(ssl, to_tls.data(), static_cast<int>(to_tls.size()));
        if (n > 0) {
          to_tls.erase(0, static_cast<size_t>(n));
          progress = true;
        } else {
          tls_write_wait = tls_wait(n);
          if (tls_write_wait == 0) return;
        }
      }
    }
    if (plain_closed && to_tls.empty()) {
      SSL_shutdown(ssl);  // best effort close_notify
      return;
    }
    if (tls_closed && to_plain.empty()) return;
    // Only what a blocked operation still needs is waited for; a descriptor
    // we wait on for nothing is left out, so a hang-up on it cannot spin the
    // loop.
    short tcp_events = 0;
    if (!tls_closed && to_plain.size() < kMaxBuffered) tcp_events |= tls_read_wait;
    if (!to_tls.empty()) tcp_events |= tls_write_wait;
    short plain_events = 0;
    if (!to_plain.empty() && plain_write_blocked) plain_events |= POLLOUT;
    if (to_tls.empty() && !plain_closed && plain_read_blocked) plain_events |= POLLIN;
    pollfd fds[3] = {{tcp_events ? tcp_fd : -1, tcp_events, 0},
                     {plain_events ? plain_fd : -1, plain_events, 0},
                     {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) return;
    // A ready descriptor (or one in error, so the error surfaces) is worth
    // trying again in both directions.
    if (fds[0].revents != 0) tls_read_wait = tls_write_wait = 0;
    if (fds[1].revents != 0) plain_read_blocked = plain_write_blocked = false;
  }
}

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(int listen_fd, const TlsServerContext* tls, HandOff hand_off,
                                       OnFailure on_failure)
    : listen_fd_(listen_fd),
      tls_(tls),
      hand_off_(std::move(hand_off)),
      on_failure_(std::move(on_failure)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

ConnectionAcceptor::~ConnectionAcceptor() {
  StopAccepting();
  StopConnections();
  if (stop_pipe_[0] >= 0) ::close(stop_pipe_[0]);
}

void ConnectionAcceptor::Start() {
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void ConnectionAcceptor::AcceptLoop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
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
    SetNonBlocking(fd);
    if (tls_ == nullptr) {
      hand_off_(fd);
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    relays_.emplace_back([this, fd] { Relay(fd); });
  }
}

void ConnectionAcceptor::Relay(int tcp_fd) {
  SSL* ssl = SSL_new(tls_->get());
  if (ssl == nullptr || SSL_set_fd(ssl, tcp_fd) != 1) {
    SSL_free(ssl);
    ::close(tcp_fd);
    return;
  }
  SSL_set_accept_state(ssl);
  if (Handshake(ssl, tcp_fd, stop_pipe_[0])) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      SetNonBlocking(pair[0]);
      SetNonBlocking(pair[1]);
      hand_off_(pair[0]);
      Pump(ssl, tcp_fd, pair[1], stop_pipe_[0]);
      ::close(pair[1]);
    }
  }
  SSL_free(ssl);
  ::close(tcp_fd);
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

void ConnectionAcceptor::StopConnections() {
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    relays.swap(relays_);
    if (stop_pipe_[1] >= 0) {
      ::close(stop_pipe_[1]);
      stop_pipe_[1] = -1;
    }
  }
  for (std::thread& t : relays) t.join();
}

}  // namespace tfsdk::serve
