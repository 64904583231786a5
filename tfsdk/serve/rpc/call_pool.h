// The threads that run calls. A call runs on an idle thread when there is
// one, else on a new thread: the pool is never capped, since a call the
// host sends must not wait behind calls that may run for minutes. Up to
// `max_idle` threads stay for the next calls once theirs is done, so a busy
// command reuses its threads instead of creating one per call.
//
// Thread safety: Run may be called from any thread; the destructor waits
// for every task to end and must not run on a pool thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tfsdk::serve::rpc {

class CallPool {
 public:
  explicit CallPool(int max_idle) : max_idle_(max_idle) {}
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Run(std::function<void()> task);

 private:
  void Work();

  const int max_idle_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // a task is queued, or stopping
  std::condition_variable gone_cv_;  // a thread has ended
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tfsdk::serve::rpc
