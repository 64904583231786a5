// The state waiter: polls a refresh function until the watched object
// reaches a target state.
//
// Behaviour. WaitForState sleeps for Delay, then refreshes repeatedly:
//   - a refresh error ends the wait with that error;
//   - an object in a target state ends it successfully (returns the object);
//   - an object in a pending state goes on; any other state fails with
//     "unexpected state '<state>', wanted target '<targets joined by ", ">'.
//     last error: <error text, empty when none>" (with an empty Pending list
//     it goes on instead);
//   - no object counts as not found (success when Target is empty: waiting
//     for the object to be gone); the count resets when an object comes back,
//     and one more than NotFoundChecks in a row fails with
//     "couldn't find resource (<count> retries)";
//   - when Timeout has passed: "timeout while waiting for state to become
//     '<targets>' (last state: '<state>', timeout: <duration>)" ("resource to
//     be gone" when there are no targets; the parenthesis holds only what is
//     known), followed by ": <error>" when a refresh failed after the
//     deadline.
// The first wait between refreshes is 200 ms; each further wait doubles, up
// to 10 s; a wait below MinTimeout is raised to it.
//
// Stopping. When a stop is requested through Stop (the host's Stop, see
// ResourceData::StopToken), the wait ends at once, also in the middle of a
// sleep, with "interrupted: the wait for state to become '<targets>' was
// stopped because the host asked the provider to stop".
//
// Thread safety: one StateChangeConf per wait; WaitForState blocks only the
// calling thread. The default clock is the real clock.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::schema {

// What a refresh reports: the object (empty std::any: not found), its state
// word, and an error.
struct RefreshResult {
  std::any Object;
  std::string State;
  Error Err;
};
using StateRefreshFunc = std::function<RefreshResult()>;

// Time source and sleeper; tests substitute a fake that advances instantly.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Sleeps for `d`, or less when `stop` is requested meanwhile.
  virtual void Sleep(std::chrono::nanoseconds d, const std::stop_token& stop) = 0;
};
std::shared_ptr<WaitClock> RealWaitClock();

struct StateChangeConf {
  std::vector<std::string> Pending;
  std::vector<std::string> Target;
  StateRefreshFunc Refresh;
  std::chrono::nanoseconds Timeout{0};
  std::chrono::nanoseconds Delay{0};
  std::chrono::nanoseconds MinTimeout{0};
  int NotFoundChecks = 20;
  std::shared_ptr<WaitClock> Clock;  // null: the real clock
  std::stop_token Stop;              // default: never stopped

  // Returns the object that reached a target state (empty for "gone").
  Result<std::any> WaitForState() const;
};

// A duration as the host's logs print it: "1h0m0s", "10s", "1m30s",
// "500ms", "1.5s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace tfsdk::schema
