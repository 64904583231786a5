// The engine gRPC runs its own background tasks on (closures and timers).
// gRPC's default engine starts one thread per core of the machine at once;
// a plug-in serves one host, so this one starts a single worker and adds
// workers only while every worker is busy, up to a small limit. Network
// operations stay with gRPC's I/O layer: this engine offers none (listeners,
// connects and name look-ups fail with UNIMPLEMENTED).
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <grpc/event_engine/event_engine.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tfsdk::serve {

class SmallEventEngine final : public grpc_event_engine::experimental::EventEngine {
 public:
  explicit SmallEventEngine(size_t max_workers);
  // Drops the tasks not started yet and joins the workers.
  ~SmallEventEngine() override;

  bool IsWorkerThread() override;
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions&) override;
  void Run(Closure* closure) override;
  void Run(absl::AnyInvocable<void()> closure) override;
  TaskHandle RunAfter(Duration when, Closure* closure) override;
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override;
  // True when the task had not started and now never will.
  bool Cancel(TaskHandle handle) override;

  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback, absl::AnyInvocable<void(absl::Status)>,
      const grpc_event_engine::experimental::EndpointConfig&,
      std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory>) override;
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress&,
                           const grpc_event_engine::experimental::EndpointConfig&,
                           grpc_event_engine::experimental::MemoryAllocator, Duration) override;
  bool CancelConnect(ConnectionHandle) override { return false; }

  // Worker threads started so far.
  size_t workers() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    absl::AnyInvocable<void()> fn;
  };

  // With mu_ held: starts a worker when none is idle and the limit allows.
  void WakeOrStartLocked();
  void Work();

  const size_t max_workers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<absl::AnyInvocable<void()>> ready_;
  std::map<intptr_t, Timer> timers_;                      // by id
  std::set<std::pair<Clock::time_point, intptr_t>> due_;  // (due, id), earliest first
  intptr_t next_id_ = 1;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Makes gRPC use a SmallEventEngine for its default engine. Must run before
// the first gRPC server or channel is created.
void UseSmallEventEngine();

}  // namespace tfsdk::serve
