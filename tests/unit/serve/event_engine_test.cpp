// The engine gRPC's background tasks run on: tasks and timers run once on
// its workers, a cancelled timer never runs, and the workers stay within
// their limit however many tasks wait.
#include "tfsdk/serve/event_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace tfsdk::serve {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Bounds a wait so that a broken engine fails the test instead of hanging it.
constexpr auto kHangGuard = std::chrono::seconds(30);

TEST(SmallEventEngine, RunsTasksAndTimersOnItsWorkers) {
  SmallEventEngine engine(2);
  EXPECT_FALSE(engine.IsWorkerThread());
  EXPECT_EQ(engine.workers(), 0u);  // nothing started before there is work
  std::promise<bool> ran, fired;
  engine.Run([&] { ran.set_value(engine.IsWorkerThread()); });
  engine.RunAfter(milliseconds(1), [&] { fired.set_value(engine.IsWorkerThread()); });
  auto ran_f = ran.get_future(), fired_f = fired.get_future();
  ASSERT_EQ(ran_f.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(fired_f.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(ran_f.get());
  EXPECT_TRUE(fired_f.get());
}

TEST(SmallEventEngine, CancelStopsATimerOnlyBeforeItRuns) {
  SmallEventEngine engine(2);
  std::atomic<int> runs{0};
  auto later = engine.RunAfter(hours(1), [&] { ++runs; });
  EXPECT_TRUE(engine.Cancel(later));
  EXPECT_FALSE(engine.Cancel(later));  // already gone

  std::promise<void> done;
  auto soon = engine.RunAfter(milliseconds(0), [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(engine.Cancel(soon));          // it ran
  EXPECT_FALSE(engine.Cancel({{12345, 0}}));  // never handed out
  EXPECT_EQ(runs.load(), 0);
}

TEST(SmallEventEngine, WorkersGrowWhileBusyUpToTheLimit) {
  constexpr size_t kLimit = 3;
  SmallEventEngine engine(kLimit);
  // kLimit tasks that each wait for all of them: they finish only if they
  // run side by side.
  std::latch together(kLimit);
  std::latch finished(kLimit + 5);
  for (size_t i = 0; i < kLimit; ++i) {
    engine.Run([&] {
      together.arrive_and_wait();
      finished.count_down();
    });
  }
  // More work than workers queues up behind them.
  for (int i = 0; i < 5; ++i) engine.Run([&] { finished.count_down(); });
  auto all = std::async(std::launch::async, [&] { finished.wait(); });
  ASSERT_EQ(all.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(engine.workers(), kLimit);
}

TEST(SmallEventEngine, NetworkOperationsFailCleanly) {
  SmallEventEngine engine(1);
  using grpc_event_engine::experimental::EventEngine;
  auto resolver = engine.GetDNSResolver({});
  std::promise<absl::Status> looked_up;
  resolver->LookupHostname(
      [&](absl::StatusOr<std::vector<EventEngine::ResolvedAddress>> result) {
        looked_up.set_value(result.status());
      },
      "localhost", "80", milliseconds(10));
  auto f = looked_up.get_future();
  ASSERT_EQ(f.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(f.get().code(), absl::StatusCode::kUnimplemented);
}

}  // namespace
}  // namespace tfsdk::serve
