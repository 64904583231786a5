/*
 * Runs closures and timers on a small pool of threads that grows on demand. Run puts a closure on
 * ready_, RunAfter records a timer in timers_ and due_, and both then call WakeOrStartLocked. A
 * worker loops in Work: it moves due timers to ready_, then runs the front closure with the lock
 * released, or sleeps until notified or until the earliest deadline. mu_ guards the queue, both
 * timer containers, the idle count, the stop flag and the thread list.
 */
#include "tfsdk/serve/event_engine.h"

#include <pthread.h>

#include "absl/status/status.h"

namespace tfsdk::serve {
namespace {

using grpc_event_engine::experimental::EventEngine;

// The engine's workers, for IsWorkerThread.
thread_local const SmallEventEngine* current_engine = nullptr;

// Tasks past this many workers queue up: gRPC's tasks are short and never
// wait for each other, and a plug-in's gRPC traffic is one connection.
constexpr size_t kMaxWorkers = 4;

class NoResolver final : public EventEngine::DNSResolver {
 public:
  explicit NoResolver(EventEngine* engine) : engine_(engine) {}
  LookupTaskHandle LookupHostname(LookupHostnameCallback on_resolve, absl::string_view,
                                  absl::string_view, EventEngine::Duration) override {
    // The callback is queued rather than called here, so the caller is not re-entered from inside
    // its own look-up.
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unavailable()); });
    return {{0, 0}};
  }
  LookupTaskHandle LookupSRV(LookupSRVCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unavailable()); });
    return {{0, 0}};
  }
  LookupTaskHandle LookupTXT(LookupTXTCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    engine_->Run([cb = std::move(on_resolve)]() mutable { cb(Unavailable()); });
    return {{0, 0}};
  }
  // False because a look-up's failure callback has already been handed to Run by the time its
  // handle is returned.
  bool CancelLookup(LookupTaskHandle) override { return false; }

 private:
  static absl::Status Unavailable() {
    return absl::UnimplementedError("name look-ups are not offered by this engine");
  }
  EventEngine* engine_;
};

}  // namespace

// A limit of 0 becomes 1: with no worker allowed, WakeOrStartLocked would only notify, and queued
// closures would never run.
SmallEventEngine::SmallEventEngine(size_t max_workers)
    : max_workers_(max_workers < 1 ? 1 : max_workers) {}

SmallEventEngine::~SmallEventEngine() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // The threads are taken out under the lock but joined after it is released, since a worker
    // needs mu_ to see stopping_ and leave Work.
    threads.swap(threads_);
    cv_.notify_all();
  }
  for (std::thread& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // the last reference went on one of our own workers
    } else {
      t.join();
    }
  }
}

bool SmallEventEngine::IsWorkerThread() {
  return current_engine == this;
}

std::unique_ptr<EventEngine::DNSResolver> SmallEventEngine::GetDNSResolver(
    const DNSResolver::ResolverOptions&) {
  return std::make_unique<NoResolver>(this);
}

void SmallEventEngine::Run(Closure* closure) {
  // Only the pointer is captured, so the Closure object must stay alive until it has run.
  Run([closure] { closure->Run(); });
}

void SmallEventEngine::Run(absl::AnyInvocable<void()> closure) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  ready_.push_back(std::move(closure));
  WakeOrStartLocked();
}

EventEngine::TaskHandle SmallEventEngine::RunAfter(Duration when, Closure* closure) {
  return RunAfter(when, [closure] { closure->Run(); });
}

EventEngine::TaskHandle SmallEventEngine::RunAfter(Duration when,
                                                   absl::AnyInvocable<void()> closure) {
  Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(when);
  std::lock_guard<std::mutex> lock(mu_);
  intptr_t id = next_id_++;
  if (stopping_) return {{id, 0}};
  timers_.emplace(id, Timer{due, std::move(closure)});
  // The two containers change together under mu_: each entry of due_ has its timer in timers_,
  // which lets Work use the iterator it finds unchecked.
  due_.emplace(due, id);
  // An idle worker may be sleeping towards a later deadline.
  WakeOrStartLocked();
  return {{id, 0}};
}

bool SmallEventEngine::Cancel(TaskHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  // Finds only timers that are still waiting; once Work has moved one to ready_, it can no longer
  // be cancelled.
  auto it = timers_.find(handle.keys[0]);
  if (it == timers_.end()) return false;
  // due_ goes first, because its key is read from the timer that the next line destroys.
  due_.erase({it->second.due, it->first});
  timers_.erase(it);
  return true;
}

absl::StatusOr<std::unique_ptr<EventEngine::Listener>> SmallEventEngine::CreateListener(
    Listener::AcceptCallback, absl::AnyInvocable<void(absl::Status)>,
    const grpc_event_engine::experimental::EndpointConfig&,
    std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory>) {
  return absl::UnimplementedError("listeners are not offered by this engine");
}

EventEngine::ConnectionHandle SmallEventEngine::Connect(
    OnConnectCallback on_connect, const ResolvedAddress&,
    const grpc_event_engine::experimental::EndpointConfig&,
    grpc_event_engine::experimental::MemoryAllocator, Duration) {
  Run([cb = std::move(on_connect)]() mutable {
    cb(absl::UnimplementedError("connects are not offered by this engine"));
  });
  return {{0, 0}};
}

size_t SmallEventEngine::workers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

void SmallEventEngine::WakeOrStartLocked() {
  // idle_ still counts a worker that was notified but has not got the lock back, so two quick Run
  // calls may both notify the same one; it calls here again when it sees the second closure. At
  // the limit with nobody idle, the notify reaches no one, and a worker finds the closure after
  // its current task.
  if (idle_ == 0 && threads_.size() < max_workers_) {
    threads_.emplace_back([this] { Work(); });
  } else {
    cv_.notify_one();
  }
}

void SmallEventEngine::Work() {
  current_engine = this;
  pthread_setname_np(pthread_self(), "grpc_tasks");
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    // Timers due at the same instant leave in id order, which is the order they were registered
    // in.
    while (!due_.empty() && due_.begin()->first <= now) {
      auto it = timers_.find(due_.begin()->second);
      ready_.push_back(std::move(it->second.fn));
      timers_.erase(it);
      due_.erase(due_.begin());
    }
    if (!ready_.empty()) {
      absl::AnyInvocable<void()> task = std::move(ready_.front());
      ready_.pop_front();
      // Another worker takes what is left while this one is busy.
      if (!ready_.empty()) WakeOrStartLocked();
      lock.unlock();
      task();
      task = nullptr;  // whatever it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    if (due_.empty()) {
      cv_.wait(lock);
    } else {
      // A copy: while this waits, another worker may run and erase the timer.
      const Clock::time_point deadline = due_.begin()->first;
      cv_.wait_until(lock, deadline);
    }
    --idle_;
  }
}

void UseSmallEventEngine() {
  grpc_event_engine::experimental::SetEventEngineFactory(
      [] { return std::make_unique<SmallEventEngine>(kMaxWorkers); });
}

}  // namespace tfsdk::serve
