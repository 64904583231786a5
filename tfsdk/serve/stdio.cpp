/*
 * Swaps descriptors 1 and 2 for pipes that one thread drains, passing each chunk to the attached
 * sink or, without one, to a backlog that Next reads. `deliver_mu_` is held for a whole delivery
 * and is taken before `mu_`, which guards the backlog and `stopping_`. Stop points the descriptors
 * elsewhere, wakes the thread through `stop_pipe_`, joins it, and only then calls `ended`.
 */
#include "tfsdk/serve/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tfsdk/serve/platform/sockets.h"

namespace tfsdk::serve {
namespace {

// Go-style chunks: the host logs each one as it arrives.
constexpr size_t kChunkSize = 1024;

}  // namespace

StdioCapture::~StdioCapture() {
  Stop();
}

Error StdioCapture::Start(int real_stderr) {
  real_stderr_ = real_stderr;
  // Text still buffered belongs to the old descriptors; flushed after the swap it would land in
  // the pipes.
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
  int out_pipe[2], err_pipe[2];
  if (platform::OpenPipe(out_pipe) != 0) return Error::New(std::strerror(errno));
  if (platform::OpenPipe(err_pipe) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error::New(std::strerror(errno));
  }
  if (platform::OpenPipe(stop_pipe_) != 0) return Error::New(std::strerror(errno));
  // A writer must never block on a full pipe (say, while we stop draining):
  // excess output is dropped instead.
  ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe[1], F_SETFL, O_NONBLOCK);
  ::dup2(out_pipe[1], 1);
  ::dup2(err_pipe[1], 2);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  drain_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { Drain(out, err); });
  return Error();
}

void StdioCapture::Drain(int out_fd, int err_fd) {
  char buf[kChunkSize];
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  // Reads one chunk of pipe `i` and hands it on; false once the pipe is
  // empty for now (non-blocking) or closed.
  auto take = [&](int i) {
    const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got <= 0) return false;
    Chunk chunk{i == 0 ? Channel::kStdout : Channel::kStderr,
                std::string(buf, static_cast<size_t>(got))};
    std::lock_guard<std::mutex> deliver(deliver_mu_);
    if (sink_) {
      if (!sink_(chunk)) sink_ = nullptr;
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    backlog_bytes_ += chunk.data.size();
    backlog_.push_back(std::move(chunk));
    // The oldest chunks go first. 1024 full chunks of 1024 bytes fill the limit of 1048576
    // exactly; one more makes 1049600, so the front one is dropped.
    while (backlog_bytes_ > kMaxBacklog) {
      backlog_bytes_ -= backlog_.front().data.size();
      backlog_.pop_front();
    }
    cv_.notify_one();
    return true;
  };
  while (true) {
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    // Stop closes the write end of `stop_pipe_`, which shows up here as a hang-up. Output ready in
    // the same round is left to the final drain below.
    if (n < 0 || fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents != 0 && !take(i)) fds[i].fd = -1;  // closed: stop watching it
    }
  }
  // Stopping: descriptors 1 and 2 no longer lead here, so what the pipes
  // still hold was written before; it goes on too.
  for (int i = 0; i < 2; ++i) {
    // Made non-blocking because a child process may still hold a write end, and a blocking read
    // would then wait for it.
    if (fds[i].fd < 0) continue;
    ::fcntl(fds[i].fd, F_SETFL, ::fcntl(fds[i].fd, F_GETFL, 0) | O_NONBLOCK);
    while (take(i)) {
    }
  }
  ::close(out_fd);
  ::close(err_fd);
}

bool StdioCapture::Next(Chunk* out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, wait, [this] { return stopping_ || !backlog_.empty(); });
  // Once stopping, chunks still in the backlog are not returned.
  if (stopping_ || backlog_.empty()) return false;
  *out = std::move(backlog_.front());
  backlog_.pop_front();
  backlog_bytes_ -= out->data.size();
  return true;
}

void StdioCapture::Attach(Sink sink, std::function<void()> ended) {
  // Held through the replay, so the draining thread cannot deliver a newer chunk before the
  // backlog. `sink` runs under this lock and must not call Attach or Stop.
  std::lock_guard<std::mutex> deliver(deliver_mu_);
  std::deque<Chunk> backlog;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopping_) {
      backlog.swap(backlog_);
      backlog_bytes_ = 0;
      sink_ = std::move(sink);
      ended_ = std::move(ended);
    }
  }
  if (!ended_ && ended) {
    ended();  // already stopped
    return;
  }
  for (const Chunk& chunk : backlog) {
    if (!sink_(chunk)) {
      sink_ = nullptr;
      break;
    }
  }
}

bool StdioCapture::stopping() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

void StdioCapture::Stop() {
  bool started;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    started = drain_.joinable();
    cv_.notify_all();
  }
  if (started) {
    // Redirected before the thread is woken, so that this process's later writes miss the pipes
    // and the final drain can empty them.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::dup2(real_stderr_ >= 0 ? real_stderr_ : null_fd, 2);
      ::close(null_fd);
    }
    ::close(stop_pipe_[1]);
    drain_.join();
    ::close(stop_pipe_[0]);
  }
  std::function<void()> ended;
  {
    std::lock_guard<std::mutex> deliver(deliver_mu_);
    sink_ = nullptr;
    ended.swap(ended_);
  }
  // Runs after the last delivery and without `deliver_mu_`; the swap emptied `ended_`, so it
  // cannot run twice.
  if (ended) ended();
}

}  // namespace tfsdk::serve
