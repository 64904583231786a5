// The serve loop's waits between its checks on the host.
#include <gtest/gtest.h>

#include <chrono>

#include "tfsdk/serve/connections.h"

namespace tfsdk::serve {
namespace {

// Checks that PollTimeoutUntil turns the time left into whole milliseconds, rounding up: 300 us
// give 1 and 1200 us give 2. A deadline that is reached or past gives 0. The current time is
// passed in, so the results do not depend on the clock.
TEST(PollTimeoutUntil, RoundsUpSoTheLoopNeverPollsWithZeroBeforeTheDeadline) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const struct {
    std::chrono::steady_clock::duration left;
    int want;
  } cases[] = {
      {microseconds(300), 1},   {milliseconds(1), 1}, {microseconds(1200), 2},
      {milliseconds(500), 500}, {milliseconds(0), 0}, {milliseconds(-5), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PollTimeoutUntil(now + c.left, now), c.want)
        << std::chrono::duration_cast<microseconds>(c.left).count() << " us left";
  }
}

}  // namespace
}  // namespace tfsdk::serve
