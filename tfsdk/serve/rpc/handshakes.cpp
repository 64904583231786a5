/*
 * Carries accepted sockets from Add to the options' ready callback, on one background thread that
 * exists only while there is work. Add queues a socket under mu_ and wakes the thread; Run takes
 * the queue, drives the TLS handshakes with poll, and hands on each finished connection. A
 * plaintext socket is held until poll reports it. Sockets that fail, time out or are displaced are
 * closed here, and Stop ends the thread and closes what is left.
 */
#include "tfsdk/serve/rpc/handshakes.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "tfsdk/log.h"
#include "tfsdk/serve/platform/wake_fd.h"
#include "tfsdk/serve/start_thread.h"

namespace tfsdk::serve::rpc {

// A plain value without a destructor: copies share the same handles, so whoever drops the last one
// must have passed fd and ssl to ready or Close.
struct Handshakes::Pending {
  int fd = -1;
  SSL* ssl = nullptr;
  std::chrono::steady_clock::time_point deadline;
  short events = POLLIN;  // what the handshake waits for
};

namespace {

using Clock = std::chrono::steady_clock;

void Close(int fd, SSL* ssl) {
  // SSL_free leaves a descriptor set with SSL_set_fd open, hence the separate close.
  if (ssl != nullptr) SSL_free(ssl);
  ::close(fd);
}

// The reason a handshake failed, for the log.
std::string HandshakeFailure() {
  const unsigned long code = ERR_get_error();
  char buf[256] = "connection closed";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  // OpenSSL's error queue is per thread and this thread serves many handshakes, so leftovers would
  // be blamed on the next one.
  ERR_clear_error();
  return buf;
}

}  // namespace

Handshakes::Handshakes(HandshakeOptions options)
    : options_(std::move(options)), wake_fd_(platform::OpenWakeFd()) {}

Handshakes::~Handshakes() {
  Stop();
  if (wake_fd_ >= 0) platform::CloseWakeFd(wake_fd_);
}

void Handshakes::Wake() {
  platform::PostWake(wake_fd_);
}

void Handshakes::Add(int fd, SSL_CTX* tls) {
  std::thread ended;  // a thread that found nothing left to do
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || wake_fd_ < 0) {
      ::close(fd);
      return;
    }
    incoming_.emplace_back(fd, tls);
    if (!running_) {
      // The old thread has cleared running_ and is returning. It is moved out because assigning to
      // a joinable std::thread terminates the process, and joined after the lock is released.
      ended = std::move(thread_);
      if (Error err = options_.start_thread ? options_.start_thread([this] { Run(); }, &thread_)
                                            : StartThread([this] { Run(); }, &thread_)) {
        incoming_.pop_back();
        ::close(fd);
        Log("[ERROR] plugin connection refused: " + err.message());
      } else {
        // Still under mu_, so the new thread cannot reach its own check of the queue before this
        // is set.
        running_ = true;
      }
    }
  }
  if (ended.joinable()) ended.join();
  Wake();
}

void Handshakes::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  if (wake_fd_ >= 0) Wake();
  if (thread.joinable()) thread.join();
  // Run breaks on stopping_ before taking the queue, so sockets may remain in it. A second Stop
  // finds no thread and an empty queue.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& entry : incoming_) ::close(entry.first);
  incoming_.clear();
}

void Handshakes::Run() {
  std::vector<Pending> pending;
  // Advances one handshake; false once it is over (handed on or failed).
  auto step = [this](Pending& p) {
    if (p.ssl == nullptr) {
      options_.ready(p.fd, nullptr);
      return false;
    }
    const int r = SSL_do_handshake(p.ssl);
    if (r == 1) {
      options_.ready(p.fd, p.ssl);
      return false;
    }
    const int err = SSL_get_error(p.ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      p.events = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      return true;
    }
    Log("[DEBUG] plugin TLS handshake failed: " + HandshakeFailure());
    Close(p.fd, p.ssl);
    return false;
  };
  while (true) {
    std::vector<std::pair<int, SSL_CTX*>> fresh;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      fresh.swap(incoming_);
      // Checked under the lock Add queues under, so a socket is either seen here or its Add finds
      // running_ false and starts a thread.
      if (fresh.empty() && pending.empty()) {
        running_ = false;  // the next Add starts a thread again
        return;
      }
    }
    size_t displaced = 0;
    for (const auto& [fd, tls] : fresh) {
      if (pending.size() >= options_.max_pending) {
        // The oldest that has sent nothing yet, else the oldest: a flood of
        // silent connections cannot push out a handshake under way.
        auto victim = std::find_if(pending.begin(), pending.end(), [](const Pending& p) {
          return p.ssl == nullptr || SSL_get_state(p.ssl) == TLS_ST_BEFORE;
        });
        if (victim == pending.end()) victim = pending.begin();
        Close(victim->fd, victim->ssl);
        pending.erase(victim);
        ++displaced;
      }
      Pending p;
      p.fd = fd;
      // Set once and not extended by progress, so it bounds the whole handshake.
      p.deadline = Clock::now() + options_.timeout;
      if (tls != nullptr) {
        p.ssl = SSL_new(tls);
        if (p.ssl == nullptr || SSL_set_fd(p.ssl, fd) != 1) {
          Log("[DEBUG] plugin TLS handshake failed: " + HandshakeFailure());
          Close(fd, p.ssl);
          continue;
        }
        SSL_set_accept_state(p.ssl);
        // The client's first flight may be here already.
        if (!step(p)) continue;
      }
      pending.push_back(p);
    }
    if (displaced > 0) {
      Log("[DEBUG] plugin closed " + std::to_string(displaced) +
          " connections: too many wait for their handshake");
    }
    if (pending.empty()) continue;

    std::vector<pollfd> fds;
    fds.reserve(pending.size() + 1);
    fds.push_back({wake_fd_, POLLIN, 0});
    auto next_deadline = pending.front().deadline;
    for (const Pending& p : pending) {
      fds.push_back({p.fd, p.events, 0});
      next_deadline = std::min(next_deadline, p.deadline);
    }
    // The cast rounds down: with 2.7 ms left it gives 2, plus 1 makes 3. Without the extra
    // millisecond poll would return early and spin until the deadline.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now()) +
        std::chrono::milliseconds(1);
    const int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
    // After EINTR all revents are still 0, so the round only checks deadlines.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      platform::DrainWake(wake_fd_);
    }
    const auto now = Clock::now();
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      // Slot 0 is the wake descriptor, so pending[i] matches fds[i + 1]. A socket with an event is
      // advanced even if its deadline has just passed.
      if (n > 0 && fds[i + 1].revents != 0) {
        if (step(p)) still.push_back(p);
      } else if (now >= p.deadline) {
        Log("[DEBUG] plugin connection closed: its handshake did not finish in time");
        Close(p.fd, p.ssl);
      } else {
        still.push_back(p);
      }
    }
    pending.swap(still);
  }
  for (const Pending& p : pending) Close(p.fd, p.ssl);
}

}  // namespace tfsdk::serve::rpc
