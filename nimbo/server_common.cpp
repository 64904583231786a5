/*
 * Supplies what server-like types share: computed attribute tables, the settings of install waits,
 * and small helpers over ResourceData. A wait is only configured here: serverWait fills the fixed
 * values, takes the stop token from the callback's data and asks serverWaitClock for a clock. That
 * clock is null, and so the real one, unless the environment variable holds an accepted factor.
 * The variable is read anew for each wait, and no mutable state is kept between calls.
 */
#include "nimbo/server_common.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "tfsdk/stop.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

constexpr std::chrono::minutes kWaitTimeout{60};
constexpr std::chrono::seconds kWaitDelay{10};
constexpr std::chrono::seconds kWaitMinTimeout{3};
constexpr int kWaitNotFoundChecks = 60;

constexpr const char* kWaitSpeedupEnv = "NIMBO_TEST_WAIT_SPEEDUP";

// A whole decimal number with an optional sign, nothing else.
std::optional<int64_t> wholeNumber(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is dropped first: "+5" gives 5. A minus is then
  // refused, also after a plus, and a lone "+" counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-') return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for 64 bits sets `ec`; trailing text leaves `ptr` short of the end, so
  // "10x" gives no number rather than 10.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A clock that runs `factor` times faster than the real one.
class FastClock final : public tfsdk::schema::WaitClock {
 public:
  explicit FastClock(int64_t factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  std::chrono::steady_clock::time_point Now() override {
    // Scales only the time elapsed since construction, so the clock starts at the real time and
    // runs on from there: with factor 60, one real second later it reads a minute later.
    return start_ + (std::chrono::steady_clock::now() - start_) * factor_;
  }
  void Sleep(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    // Divides by the factor that Now multiplies by; the two must agree, or time-outs and pauses
    // would drift apart. With factor 1000, a 10 s pause takes 10 ms and Now moves on by about 10
    // s.
    tfsdk::SleepUnlessStopped(d / factor_, stop);
  }

 private:
  // Both fields are fixed at construction, so Now and Sleep need no lock.
  const int64_t factor_;
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Builds a new map on each call, so a caller may add its own attributes without changing what
// another type gets.
SchemaMap serverReportedAttributes() {
  return {
      {"os",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Name of the installed operating system."}},
      {"main_ip",
       {.Type = ValueType::kString, .Computed = true, .Description = "Main IPv4 address."}},
      {"netmask_v4",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "IPv4 netmask of the main address."}},
      {"gateway_v4",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "IPv4 gateway of the main address."}},
      {"v6_networks",
       {.Type = ValueType::kList,
        .Computed = true,
        .Elem = elemOf(ValueType::kMap),
        .Description = "One map per IPv6 network, with the keys `v6_network`, `v6_main_ip` and "
                       "`v6_network_size`."}},
  };
}

SchemaMap serverLookupAttributes() {
  return {
      {"os",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Name of the installed operating system."}},
      {"ram",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Memory size, as the service writes it."}},
      {"disk",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Disk description, as the service writes it."}},
      {"main_ip",
       {.Type = ValueType::kString, .Computed = true, .Description = "Main IPv4 address."}},
      {"location",
       {.Type = ValueType::kString, .Computed = true, .Description = "Name of the region."}},
      {"default_password",
       {.Type = ValueType::kString,
        .Computed = true,
        .Sensitive = true,
        .Description = "The password set at installation; plans show it as `(sensitive value)`."}},
      {"date_created",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Creation time, as the service writes it."}},
      {"netmask_v4",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "IPv4 netmask of the main address."}},
      {"gateway_v4",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "IPv4 gateway of the main address."}},
      {"label",
       {.Type = ValueType::kString, .Computed = true, .Description = "The server's label."}},
      {"tag", {.Type = ValueType::kString, .Computed = true, .Description = "The server's tag."}},
      {"os_id",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "ID of the installed operating system, as text."}},
      {"app_id",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "ID of the installed application, as text."}},
      {"v6_networks",
       {.Type = ValueType::kList,
        .Computed = true,
        .Elem = elemOf(ValueType::kMap),
        .Description = "One map per IPv6 network, in the service's order, with the keys "
                       "`v6_network`, `v6_main_ip` and `v6_network_size`."}},
  };
}

// Nothing waits or calls the service here; the caller runs the returned configuration. `refresh`
// is moved into it, so whatever the function captures must live until that wait ends.
tfsdk::schema::StateChangeConf serverWait(const ResourceData& d, const std::string& target,
                                          const std::vector<std::string>& pending,
                                          tfsdk::schema::StateRefreshFunc refresh) {
  tfsdk::schema::StateChangeConf conf;
  conf.Pending = pending;
  conf.Target = {target};
  conf.Refresh = std::move(refresh);
  conf.Timeout = kWaitTimeout;
  conf.Delay = kWaitDelay;
  conf.MinTimeout = kWaitMinTimeout;
  conf.NotFoundChecks = kWaitNotFoundChecks;
  conf.Clock = serverWaitClock();
  conf.Stop = d.StopToken();
  return conf;
}

std::shared_ptr<tfsdk::schema::WaitClock> serverWaitClock() {
  const char* text = std::getenv(kWaitSpeedupEnv);
  if (text == nullptr) return nullptr;
  const std::optional<int64_t> factor = wholeNumber(text);
  // The lower bound also protects FastClock::Sleep, which divides by the factor: 0 would be a
  // division by zero, and 1 would only repeat the real clock.
  if (!factor || *factor < 2 || *factor > 1000000) return nullptr;
  return std::make_shared<FastClock>(*factor);
}

bool isSet(const ResourceData& d, const std::string& key) {
  return d.GetOk(key).second;
}

bool askedToChange(const ResourceData& d, const std::string& key) {
  if (!d.HasChange(key)) return false;
  const Value& planned = d.current();
  // The planned object as a whole is tested before one attribute is taken from it; with no known
  // object there is no request to change anything.
  if (planned.IsNull() || !planned.IsKnown()) return false;
  // Wholly known covers nested values too: a list with a single unknown element is not yet a
  // request.
  return planned.Get(key).IsWhollyKnown();
}

// Keeps the order of `networks`; with none, an empty list is recorded in place of whatever
// `v6_networks` held.
Error setV6Networks(ResourceData& d, const std::vector<nimbokit::V6Network>& networks) {
  std::vector<std::map<std::string, std::string>> v6;
  for (const auto& n : networks) {
    v6.push_back(
        {{"v6_network", n.Network}, {"v6_main_ip", n.MainIP}, {"v6_network_size", n.NetworkSize}});
  }
  if (auto err = d.Set("v6_networks", v6)) {
    return Error::New("Error setting `v6_networks`: " + tfsdk::ErrorStructText(err));
  }
  return {};
}

}  // namespace nimbo
