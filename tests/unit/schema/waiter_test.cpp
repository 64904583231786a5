// The state waiter with a fake clock: outcomes, every message and the
// back-off schedule. Nothing really sleeps.
#include "tfsdk/schema/waiter.h"

#include <gtest/gtest.h>

#include <thread>

namespace tfsdk::schema {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Drives StateChangeConf::WaitForState with scripted refreshes and compares its result, error
// text, sleeps and refresh count with the expected ones. Script turns a list of strings into the
// refresh function. FakeClock, shared between test and conf, answers Now from a value that Sleep
// moves forward, so an hour-long time-out passes in no real time; the recorded sleeps are what the
// back-off test compares. The stop test sets no Clock and runs in real time. FormatDuration, whose
// format the time-out messages share, is checked by itself at the end.
class FakeClock : public WaitClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  // The token is ignored because a fake sleep returns at once and leaves nothing to interrupt.
  // Fake time moves through this call alone. The record drops fractions of a millisecond, while
  // now_ advances by the full duration.
  void Sleep(nanoseconds d, const std::stop_token&) override {
    sleeps.push_back(std::chrono::duration_cast<milliseconds>(d).count());
    now_ += d;
  }
  std::vector<int64_t> sleeps;  // in ms

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A refresh that reports the given states in turn ("" = no object,
// "!msg" = an error), repeating the last one.
StateRefreshFunc Script(std::vector<std::string> states, int* calls = nullptr) {
  // The position sits behind a shared_ptr so that copies of the returned function advance one
  // common script.
  auto i = std::make_shared<size_t>(0);
  return [states, i, calls]() -> RefreshResult {
    if (calls) ++*calls;
    // The index is clamped to the last state: with two states, calls 1, 2 and 3 read indexes 0, 1
    // and 1. The list must not be empty, because size() - 1 would wrap around and states[0] would
    // be out of range.
    const std::string& s = states[std::min(*i, states.size() - 1)];
    ++*i;
    if (s.empty()) return {};
    if (s[0] == '!') return {{}, "", Error::New(s.substr(1))};
    return {std::any(s), s, Error()};
  };
}

struct Case {
  std::string name;
  std::vector<std::string> pending, target, states;
  nanoseconds timeout;
  // Rows spell this value out even when it is 20, because want_error follows it in the aggregate
  // initialisation.
  int not_found = 20;
  std::string want_error;  // empty: success
};

TEST(WaiterTest, Outcomes) {
  // Two rows bracket a not-found limit of 3: the fourth miss in a row fails with "4 retries",
  // while three misses, a "pending" and three more misses succeed because the count starts again.
  // The row that times out before any object raises the limit to 100 so that the not-found error
  // does not come first. With an empty target list a missing object means success.
  std::vector<Case> cases = {
      {"reaches the target",
       {"pending"},
       {"active"},
       {"pending", "pending", "active"},
       seconds(60),
       20,
       ""},
      {"unexpected state",
       {"pending", "installing"},
       {"active"},
       {"pending", "broken"},
       seconds(60),
       20,
       "unexpected state 'broken', wanted target 'active'. last error: "},
      {"unexpected state names every target",
       {"a"},
       {"b", "c"},
       {"x"},
       seconds(60),
       20,
       "unexpected state 'x', wanted target 'b, c'. last error: "},
      {"empty pending list goes on", {}, {"active"}, {"odd", "odd", "active"}, seconds(60), 20, ""},
      {"refresh error ends the wait",
       {"pending"},
       {"active"},
       {"pending", "!Error retrieving Server 1 : down"},
       seconds(60),
       20,
       "Error retrieving Server 1 : down"},
      {"not found one more than the limit",
       {"pending"},
       {"active"},
       {""},
       seconds(3600),
       3,
       "couldn't find resource (4 retries)"},
      {"not found count resets when the object comes back",
       {"pending"},
       {"active"},
       {"", "", "", "pending", "", "", "", "active"},
       seconds(3600),
       3,
       ""},
      {"gone is success without targets", {"deleting"}, {}, {"deleting", ""}, seconds(60), 20, ""},
      {"timeout with last state",
       {"pending"},
       {"active"},
       {"pending"},
       std::chrono::minutes(60),
       20,
       "timeout while waiting for state to become 'active' (last state: 'pending', timeout: "
       "1h0m0s)"},
      {"timeout before any object",
       {"pending"},
       {"active"},
       {""},
       seconds(10),
       100,
       "timeout while waiting for state to become 'active' (timeout: 10s)"},
      {"timeout waiting for gone",
       {"deleting"},
       {},
       {"deleting"},
       seconds(90),
       20,
       "timeout while waiting for resource to be gone (last state: 'deleting', timeout: 1m30s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>();
    StateChangeConf conf;
    conf.Pending = c.pending;
    conf.Target = c.target;
    conf.Refresh = Script(c.states);
    conf.Timeout = c.timeout;
    conf.NotFoundChecks = c.not_found;
    conf.Clock = clock;
    auto r = conf.WaitForState();
    if (c.want_error.empty()) {
      // gtest evaluates the streamed text only on failure, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

TEST(WaiterTest, ReturnsTheObject) {
  StateChangeConf conf;
  conf.Target = {"ready"};
  conf.Refresh = []() -> RefreshResult { return {std::any(42), "ready", Error()}; };
  conf.Clock = std::make_shared<FakeClock>();
  auto r = conf.WaitForState();
  ASSERT_TRUE(r.ok());
  // any_cast throws when the stored type is not int, so the type of the object is checked along
  // with its value.
  EXPECT_EQ(std::any_cast<int>(*r), 42);
}

TEST(WaiterTest, RefreshErrorAfterTheDeadlineIsATimeoutWithTheError) {
  auto clock = std::make_shared<FakeClock>();
  StateChangeConf conf;
  conf.Pending = {"pending"};
  conf.Target = {"active"};
  conf.Timeout = milliseconds(500);
  conf.Clock = clock;
  // The first refresh moves the clock to 1 s, past the 500 ms limit, and then fails. The time-out
  // therefore leads the message and the refresh error is appended, whereas an error before the
  // deadline is returned unchanged, as in Outcomes.
  conf.Refresh = [clock]() -> RefreshResult {
    clock->Sleep(seconds(1), {});  // the refresh itself outlasts the time-out
    return {{}, "", Error::New("connection reset")};
  };
  auto r = conf.WaitForState();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message(),
      "timeout while waiting for state to become 'active' (timeout: 500ms): connection reset");
}

TEST(WaiterTest, BackOffSchedule) {
  struct Sched {
    std::string name;
    nanoseconds delay, min;
    std::vector<int64_t> want;  // ms, the delay first when there is one
  };
  // In the first row 6400 would double to 12800 and is capped at 10000. In the second the 200 ms
  // start is raised to 3000, doubles to 6000, and 12000 is capped again; the 10 s delay is slept
  // before the first refresh.
  for (const auto& s : std::vector<Sched>{
           {"doubling from 200 ms up to 10 s",
            nanoseconds(0),
            nanoseconds(0),
            {200, 400, 800, 1600, 3200, 6400, 10000, 10000}},
           {"raised to the minimum, delay first",
            seconds(10),
            seconds(3),
            {10000, 3000, 6000, 10000, 10000, 10000, 10000, 10000, 10000}},
       }) {
    SCOPED_TRACE(s.name);
    auto clock = std::make_shared<FakeClock>();
    int calls = 0;
    StateChangeConf conf;
    conf.Pending = {"p"};
    conf.Target = {"t"};
    // Sleeps fall between refreshes, so n pauses need n pending states and then the target. The
    // second row has 9 sleeps, one of them the delay, which leaves 8 pending states.
    std::vector<std::string> states(s.want.size() - (s.delay.count() ? 1 : 0), "p");
    states.push_back("t");
    conf.Refresh = Script(states, &calls);
    conf.Timeout = std::chrono::hours(1);
    conf.Delay = s.delay;
    conf.MinTimeout = s.min;
    conf.Clock = clock;
    ASSERT_TRUE(conf.WaitForState().ok());
    EXPECT_EQ(clock->sleeps, s.want);
  }
}

// A stop ends the wait at once, in the middle of the real clock's sleep,
// and before any further refresh.
TEST(WaiterTest, StopEndsTheWaitDuringASleep) {
  for (const bool during_delay : {true, false}) {
    SCOPED_TRACE(during_delay ? "during the delay" : "between refreshes");
    std::stop_source stop;
    int calls = 0;
    StateChangeConf conf;
    conf.Pending = {"pending"};
    conf.Target = {"active"};
    conf.Refresh = Script({"pending"}, &calls);
    conf.Timeout = std::chrono::hours(1);
    conf.Delay = during_delay ? std::chrono::hours(1) : nanoseconds(0);
    // Raises the pause after the first refresh so that the stop, 50 ms in, lands inside it.
    conf.MinTimeout = std::chrono::hours(1);
    conf.Stop = stop.get_token();
    std::thread stopper([&] {
      std::this_thread::sleep_for(milliseconds(50));
      stop.request_stop();
    });
    auto r = conf.WaitForState();
    // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
    // program.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "interrupted: the wait for state to become 'active' was stopped because the host "
              "asked the provider to stop");
    // The delay comes before the first refresh, so a stop there leaves the count at 0; otherwise
    // one refresh has run before the sleep.
    EXPECT_EQ(calls, during_delay ? 0 : 1);
  }
}

TEST(WaiterTest, FormatDuration) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  // Once hours appear, zero minutes and seconds are still written, as in "2h0m1s". Below one
  // second the unit shrinks instead, so 1500 microseconds gives "1.5ms", and zero is "0s".
  for (const auto& c : std::vector<Case>{{std::chrono::hours(1), "1h0m0s"},
                                         {seconds(10), "10s"},
                                         {seconds(90), "1m30s"},
                                         {milliseconds(500), "500ms"},
                                         {milliseconds(1500), "1.5s"},
                                         {nanoseconds(0), "0s"},
                                         {std::chrono::microseconds(1500), "1.5ms"},
                                         {std::chrono::hours(2) + seconds(1), "2h0m1s"}}) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
  }
}

}  // namespace
}  // namespace tfsdk::schema
