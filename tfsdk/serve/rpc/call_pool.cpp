#include "tfsdk/serve/rpc/call_pool.h"

#include <thread>

namespace tfsdk::serve::rpc {

CallPool::~CallPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  gone_cv_.wait(lock, [this] { return threads_ == 0; });
}

void CallPool::Run(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    // A thread that is idle now takes it; tasks queued before this one have
    // each claimed an idle thread already.
    if (idle_ < static_cast<int>(tasks_.size())) {
      ++threads_;
      std::thread([this] { Work(); }).detach();
      return;
    }
  }
  // After the lock is released, so the thread woken does not at once wait
  // for it.
  work_cv_.notify_one();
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
    if (stopping_ || idle_ >= max_idle_) break;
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
