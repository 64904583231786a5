// The threads that run calls. A call runs on an idle thread when there is
// one, else on a new thread up to `max_threads`; beyond that it waits in a
// queue of at most `max_queued` calls for the next thread that is done. The
// cap is set from what the host may ask for at once (its concurrent calls on
// the streams we allow), so a call the host sends does not wait behind calls
// that may run for minutes, yet no peer can make the process start threads
// without bound. Up to `max_idle` threads stay for the next calls once
// theirs is done, so a busy command reuses its threads instead of creating
// one per call.
//
// Thread safety: Run may be called from any thread; the destructor waits
// for every task to end and must not run on a pool thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tfsdk/result.h"

namespace tfsdk::serve::rpc {

// Starts a thread (tfsdk/serve/start_thread.h); tests put a refusing one in.
using ThreadStarter = std::function<Error(std::function<void()> body, std::thread* out)>;

struct CallPoolOptions {
  int max_idle = 16;
  int max_threads = 512;
  int max_queued = 4096;
  ThreadStarter start_thread;  // empty: StartThread
};

class CallPool {
 public:
  explicit CallPool(CallPoolOptions options);
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs `task` on a pool thread. An error (no thread could be started and
  // none is left to take it, or the queue is full) means `task` will not
  // run; it has been destroyed.
  [[nodiscard]] Error Run(std::function<void()> task);

 private:
  void Work();

  const CallPoolOptions options_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // a task is queued, or stopping
  std::condition_variable gone_cv_;  // a thread has ended
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tfsdk::serve::rpc
