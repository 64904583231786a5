// Interrupts: a Ctrl-C reaches the whole process group, plug-in included,
// but the host handles it itself (it asks the provider to stop through the
// protocol). So SIGINT never ends the process: it is blocked in every thread
// and taken by one thread with sigwait, which counts and logs it.
//
// Thread safety: BlockInterrupts must run before any other thread is
// started (threads inherit the mask); Start/Stop from the serving thread.
#pragma once

#include <atomic>
#include <thread>

namespace tfsdk::serve {

// Blocks SIGINT in the calling thread (and so in every thread it starts later)
// and ignores SIGPIPE (a closed peer is an error value, not a death).
void BlockInterrupts();

class InterruptCounter {
 public:
  InterruptCounter() = default;
  ~InterruptCounter();
  InterruptCounter(const InterruptCounter&) = delete;
  InterruptCounter& operator=(const InterruptCounter&) = delete;

  void Start();
  void Stop();
  int count() const { return count_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
};

}  // namespace tfsdk::serve
