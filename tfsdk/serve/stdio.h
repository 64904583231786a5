// After the handshake line: the process's standard output and error
// descriptors are replaced by internal pipes, so that nothing written later
// (by us, by a library) reaches the host's end of
// standard output. What arrives is kept in a bounded backlog that the
// GRPCStdio stream forwards to the host; without a reader it is dropped once
// the backlog is full.
//
// Thread safety: Start and Stop from the serving thread; Attach and Next
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tfsdk/result.h"

namespace tfsdk::serve {

class StdioCapture {
 public:
  enum class Channel { kStdout = 1, kStderr = 2 };
  struct Chunk {
    Channel channel = Channel::kStdout;
    std::string data;
  };

  StdioCapture() = default;
  ~StdioCapture();
  StdioCapture(const StdioCapture&) = delete;
  StdioCapture& operator=(const StdioCapture&) = delete;

  // Redirects descriptors 1 and 2 and starts draining. `real_stderr` is where
  // descriptor 2 is pointed back to by Stop (so a crash report at exit still
  // reaches the host); -1 sends it to /dev/null.
  Error Start(int real_stderr);

  // Waits up to `wait` for output. False when there is none (or stopping).
  bool Next(Chunk* out, std::chrono::milliseconds wait);

  // From now on hands every chunk, the backlog first, to `sink` on the
  // draining thread, until `sink` returns false; `ended` runs once when the
  // capture stops (at once when it has already stopped). Replaces a sink
  // attached before.
  using Sink = std::function<bool(const Chunk&)>;
  void Attach(Sink sink, std::function<void()> ended);

  // Ends draining: descriptor 1 goes to /dev/null, 2 back to `real_stderr`.
  void Stop();
  bool stopping() const;

 private:
  void Drain(int out_fd, int err_fd);

  static constexpr size_t kMaxBacklog = 1024 * 1024;
  int real_stderr_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread drain_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> backlog_;
  size_t backlog_bytes_ = 0;
  bool stopping_ = false;
  // Held while a chunk is delivered, so chunks reach the sink in order.
  std::mutex deliver_mu_;
  Sink sink_;                    // guarded by deliver_mu_
  std::function<void()> ended_;  // guarded by deliver_mu_
};

}  // namespace tfsdk::serve
