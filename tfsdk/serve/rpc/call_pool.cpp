#include "tfsdk/serve/rpc/call_pool.h"

#include <utility>

#include "tfsdk/serve/start_thread.h"

namespace tfsdk::serve::rpc {

CallPool::CallPool(CallPoolOptions options) : options_(std::move(options)) {}

CallPool::~CallPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  gone_cv_.wait(lock, [this] { return threads_ == 0; });
}

Error CallPool::Run(std::function<void()> task) {
  std::function<void()> refused;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A thread that is idle now takes it; tasks queued before this one have
    // each claimed an idle thread already, or wait for a busy one.
    const int waiting = static_cast<int>(tasks_.size()) - idle_;
    if (waiting >= 0 && threads_ < options_.max_threads) {
      std::thread thread;
      Error err = options_.start_thread ? options_.start_thread([this] { Work(); }, &thread)
                                        : StartThread([this] { Work(); }, &thread);
      if (!err) {
        ++threads_;
        thread.detach();
        tasks_.push_back(std::move(task));
        return Error();
      }
      // Refused: the call may still wait for a thread that is running now.
      if (threads_ == 0 || waiting >= options_.max_queued) {
        refused = std::move(task);
        return err;
      }
    } else if (waiting >= options_.max_queued) {
      refused = std::move(task);
      return Error::New("too many calls at once: " + std::to_string(threads_) + " running and " +
                        std::to_string(waiting) + " waiting");
    }
    tasks_.push_back(std::move(task));
  }
  // After the lock is released, so the thread woken does not at once wait
  // for it.
  work_cv_.notify_one();
  return Error();
}

void CallPool::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes before the thread is counted idle
      lock.lock();
      continue;
    }
    if (stopping_ || idle_ >= options_.max_idle) break;
    ++idle_;
    work_cv_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
  }
  --threads_;
  // The destructor may return as soon as the lock is released; nothing of
  // the pool is touched after this.
  gone_cv_.notify_all();
}

}  // namespace tfsdk::serve::rpc
