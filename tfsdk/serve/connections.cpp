/*
 * Runs the serving thread's poll loop over three descriptors: the shutdown signal, the listening
 * socket and the interrupt source. RunServeLoop hands ready descriptors to AcceptWaiting and
 * CountInterrupts, and uses the poll timeout to check at intervals that the host is still there. A
 * failed accept or a missing host requests shutdown, which the loop condition then sees.
 */
#include "tfsdk/serve/connections.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "tfsdk/serve/hclog.h"
#include "tfsdk/serve/platform/parent_watch.h"
#include "tfsdk/serve/platform/signals.h"
#include "tfsdk/serve/platform/sockets.h"

namespace tfsdk::serve {
namespace {

// Takes every interrupt that has arrived; returns the new count.
int CountInterrupts(int fd, int count) {
  while (platform::TakeInterrupt(fd)) {
    ++count;
    Hclog("trace", "plugin received interrupt signal, ignoring",
          {{"count", std::to_string(count)}});
  }
  return count;
}

// Accepts what is waiting. False once accepting has failed for good.
bool AcceptWaiting(const ServeLoopOptions& options) {
  while (true) {
    // Loops until the queue is empty, which needs the listening socket to be non-blocking;
    // RunServeLoop sets that first.
    const int fd = platform::AcceptCloexec(options.listen_fd, /*nonblocking=*/true);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      options.hand_off(fd);
      continue;
    }
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return true;
    // These concern a single call or connection, so the next one is tried.
    if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // Out of resources for now; the host retries its dial.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return true;
    }
    Hclog("error", "grpc server", {{"error", std::string("accept: ") + std::strerror(err)}});
    return false;
  }
}

}  // namespace

// 499.2 ms left gives 500; a deadline 3 ms in the past gives 0.
int PollTimeoutUntil(std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

void RunServeLoop(const ServeLoopOptions& options) {
  const int interrupt_fd = platform::OpenInterruptFd();
  int interrupts = 0;
  bool accepting = options.listen_fd >= 0;
  if (accepting) {
    const int flags = ::fcntl(options.listen_fd, F_GETFL, 0);
    ::fcntl(options.listen_fd, F_SETFL, flags | O_NONBLOCK);
  }
  const bool watch_host = options.host_pid > 1;
  auto next_check = std::chrono::steady_clock::now() + options.host_check_every;
  while (!options.shutdown->requested()) {
    // poll skips negative descriptors, so -1 switches an entry off without moving the others.
    pollfd fds[3] = {{options.shutdown->fd(), POLLIN, 0},
                     {accepting ? options.listen_fd : -1, POLLIN, 0},
                     {interrupt_fd, POLLIN, 0}};
    int timeout = -1;
    if (watch_host) timeout = PollTimeoutUntil(next_check, std::chrono::steady_clock::now());
    const int n = ::poll(fds, 3, timeout);
    // An interrupted poll falls through to the host check; other errors end the loop.
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[1].revents != 0 && !AcceptWaiting(options)) {
      accepting = false;
      options.shutdown->Request();
    }
    if (n > 0 && fds[2].revents != 0) interrupts = CountInterrupts(interrupt_fd, interrupts);
    // Tested apart from poll's result, so steady connection traffic cannot put the host check off.
    if (watch_host && std::chrono::steady_clock::now() >= next_check) {
      // Advancing from the planned time, not from now, keeps a late check from shifting the later
      // ones.
      next_check += options.host_check_every;
      if (platform::HostGone(options.host_pid)) {
        options.host_gone();
        options.shutdown->Request();
      }
    }
  }
  // The listening socket is left open; it came from the caller.
  if (interrupt_fd >= 0) ::close(interrupt_fd);
}

}  // namespace tfsdk::serve
