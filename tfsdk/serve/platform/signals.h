// Signals of the plug-in process.
//
// Interrupts: a Ctrl-C reaches the whole process group, plug-in included,
// but the host handles it itself (it asks the provider to stop through the
// protocol). So SIGINT never ends the process: it is blocked in every thread
// and taken either by a descriptor the serving loop polls (OpenInterruptFd)
// or by one thread with sigwait (InterruptCounter); both count and log it.
// A closed peer is an error value, not a death: SIGPIPE is ignored.
//
// The exit deadline: a provider call that never returns must not keep us
// alive once the host asked us to stop, so a timer signal ends the process
// (no thread needed).
//
// On Linux the interrupt descriptor is a signalfd; a system without one
// would keep the same interface over a self-pipe written by a handler. A
// system without POSIX signals (Windows) would take console control events.
//
// Thread safety: BlockInterrupts must run before any other thread is
// started (threads inherit the mask); Start/Stop from the serving thread.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace tfsdk::serve::platform {

// Blocks SIGINT in the calling thread (and so in every thread it starts later)
// and ignores SIGPIPE.
void BlockInterrupts();

// A non-blocking, close-on-exec descriptor that turns readable when SIGINT
// arrives (blocked, see BlockInterrupts), or -1.
int OpenInterruptFd();

// Takes one arrived interrupt off `fd`; false when none is waiting.
bool TakeInterrupt(int fd);

// Ends the process (exit status 0) `after` from now, whatever its threads do.
void ArmExitDeadline(std::chrono::milliseconds after);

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

}  // namespace tfsdk::serve::platform
