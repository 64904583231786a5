/*
 * Polls a caller's refresh function with growing pauses until the object it reports reaches a
 * target state, is gone when no target is given, or the wait fails, times out or is stopped.
 * WaitForState drives the loop and takes both the time and its sleeps from one WaitClock, so a
 * fake clock controls the whole wait. The helpers before it word the outcomes. A stop request
 * takes precedence over an error from the refresh.
 */
#include "tfsdk/schema/waiter.h"

#include <algorithm>
#include <optional>

#include "tfsdk/stop.h"

namespace tfsdk::schema {

namespace {

class SteadyClock : public WaitClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    SleepUnlessStopped(d, stop);
  }
};

std::string CommaSeparated(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

bool Contains(const std::vector<std::string>& items, const std::string& s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

// "<int>[.<frac>]<unit>" with trailing zeros of the fraction removed.
std::string WithFraction(int64_t value, int64_t unit, const char* suffix) {
  std::string out = std::to_string(value / unit);
  int64_t frac = value % unit;
  if (frac != 0) {
    int digits = 0;
    // The fraction is as wide as the power of ten in the unit: 1000 gives 3 digits, 1000000000
    // gives 9.
    for (int64_t u = unit; u > 1; u /= 10) ++digits;
    std::string f = std::to_string(frac);
    // Leading zeros keep the place value: 1050 in units of 1000 leaves 50, padded to 050 and
    // trimmed to 05, so the text reads 1.05 and not 1.5.
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + suffix;
}

// "state to become 'a, b'", or "resource to be gone" without targets.
std::string Expected(const StateChangeConf& conf) {
  return conf.Target.empty() ? std::string("resource to be gone")
                             : "state to become '" + CommaSeparated(conf.Target) + "'";
}

Error TimeoutError(const StateChangeConf& conf, const std::optional<std::string>& last_state,
                   const Error& last_error) {
  std::string expected = Expected(conf);
  std::vector<std::string> extra;
  // No state is known until a refresh has found an object, and an empty state word would tell
  // nothing; both leave the entry out.
  if (last_state && !last_state->empty()) extra.push_back("last state: '" + *last_state + "'");
  if (conf.Timeout.count() > 0) extra.push_back("timeout: " + FormatDuration(conf.Timeout));
  std::string suffix = extra.empty() ? "" : " (" + CommaSeparated(extra) + ")";
  std::string msg = "timeout while waiting for " + expected + suffix;
  if (last_error) msg += ": " + last_error.message();
  return Error::New(msg);
}

}  // namespace

std::shared_ptr<WaitClock> RealWaitClock() {
  return std::make_shared<SteadyClock>();
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  if (ns < 0) return std::string("-").append(FormatDuration(std::chrono::nanoseconds(-ns)));
  constexpr int64_t kUs = 1000, kMs = 1000 * kUs, kS = 1000 * kMs;
  if (ns < kUs) return std::to_string(ns) + "ns";
  if (ns < kMs) return WithFraction(ns, kUs, "\u00b5s");
  if (ns < kS) return WithFraction(ns, kMs, "ms");
  // 90 s splits into 0 hours, 1 minute and a rest of 30 s: 1m30s. Minutes are printed whenever
  // hours are, so one hour reads 1h0m0s.
  const int64_t hours = ns / (3600 * kS);
  const int64_t minutes = (ns / (60 * kS)) % 60;
  const int64_t rest = ns % (60 * kS);
  std::string out;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + WithFraction(rest, kS, "s");
}

Result<std::any> StateChangeConf::WaitForState() const {
  std::shared_ptr<WaitClock> clock = Clock ? Clock : RealWaitClock();
  const bool has_deadline = Timeout.count() > 0;
  // Fixed before Delay is slept, so the initial delay uses up part of Timeout.
  const auto deadline = clock->Now() + Timeout;

  // Sleeps for `d`, or until the deadline; true when the deadline is reached.
  auto sleep = [&](std::chrono::nanoseconds d) {
    if (!has_deadline) {
      clock->Sleep(d, Stop);
      return false;
    }
    const auto now = clock->Now();
    if (now >= deadline) return true;
    if (now + d >= deadline) {
      clock->Sleep(deadline - now, Stop);
      // A stop may have cut this sleep short of the deadline. Reporting false then lets the loop's
      // stop check answer with the interruption instead of a timeout.
      return !Stop.stop_requested();
    }
    clock->Sleep(d, Stop);
    return false;
  };
  const Error interrupted = Interrupted("the wait for " + Expected(*this));

  std::optional<std::string> last_state;
  if (Delay.count() > 0 && sleep(Delay)) return TimeoutError(*this, last_state, Error());

  // Doubled before its first use: with MinTimeout zero the pauses are 200 ms, 400 ms and so on to
  // 6.4 s, then 10 s.
  std::chrono::nanoseconds wait = std::chrono::milliseconds(100);
  int not_found = 0;
  while (true) {
    if (Stop.stop_requested()) return interrupted;
    RefreshResult r = Refresh ? Refresh() : RefreshResult{};
    if (r.Err) {
      // A stop can be what made the refresh fail, so it is checked before the error is reported.
      if (Stop.stop_requested()) return interrupted;
      if (has_deadline && clock->Now() >= deadline) return TimeoutError(*this, last_state, r.Err);
      return r.Err;
    }
    if (!r.Object.has_value()) {
      if (Target.empty()) return std::any();
      ++not_found;
      // With the default of 20, the 21st empty refresh in a row fails.
      if (not_found > NotFoundChecks) {
        return Error::New("couldn't find resource (" + std::to_string(not_found) + " retries)");
      }
    } else {
      not_found = 0;
      last_state = r.State;
      // The deadline is not consulted here: a slow refresh that finds a target state after it
      // still succeeds.
      if (Contains(Target, r.State)) return r.Object;
      if (!Contains(Pending, r.State) && !Pending.empty()) {
        return Error::New("unexpected state '" + r.State + "', wanted target '" +
                          CommaSeparated(Target) + "'. last error: ");
      }
    }
    wait *= 2;
    if (wait < MinTimeout) {
      wait = MinTimeout;
    } else if (wait > std::chrono::seconds(10)) {
      wait = std::chrono::seconds(10);
    }
    if (sleep(wait)) return TimeoutError(*this, last_state, Error());
    if (Stop.stop_requested()) return interrupted;
  }
}

}  // namespace tfsdk::schema
