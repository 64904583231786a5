#include "sim/settings.h"

#include <algorithm>
#include <chrono>

namespace nimbosim {
namespace {

// The constructor and Reset both use this seed, so the shuffles after a reset repeat those after
// start-up.
constexpr uint32_t kShuffleSeed = 20240601;

tfsdk::Result<nlohmann::json> ParseObject(std::string_view body) {
  // With exceptions off, a syntax error comes back as a discarded value, which the next line tests
  // for.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return tfsdk::Error::New("the body must be a JSON object");
  }
  return json;
}

tfsdk::Result<int64_t> WholeNumber(const nlohmann::json& value, const char* name, int64_t max) {
  // 5.0 is refused because it is stored as a float. A number of 2^63 or more turns negative in the
  // conversion to int64_t, so the test against 0 catches it: 2^64-1 becomes -1.
  if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > max) {
    return tfsdk::Error::New(std::string(name) + " must be a whole number from 0 to " +
                             std::to_string(max));
  }
  return value.get<int64_t>();
}

}  // namespace

std::optional<ListOrder> ParseListOrder(std::string_view text) {
  if (text == "natural") return ListOrder::kNatural;
  if (text == "reverse") return ListOrder::kReverse;
  if (text == "shuffle") return ListOrder::kShuffle;
  return std::nullopt;
}

const char* ListOrderName(ListOrder order) {
  switch (order) {
    case ListOrder::kNatural:
      return "natural";
    case ListOrder::kReverse:
      return "reverse";
    case ListOrder::kShuffle:
      return "shuffle";
  }
  return "natural";
}

Settings::Settings(int64_t pace_ms, ListOrder order, int64_t listing_delay_ms)
    : start_pace_ms_(std::clamp<int64_t>(pace_ms, 0, kMaxPaceMs)),
      start_order_(order),
      start_listing_delay_ms_(std::clamp<int64_t>(listing_delay_ms, 0, kMaxPaceMs)),
      pace_ms_(start_pace_ms_),
      list_order_(order),
      listing_delay_ms_(start_listing_delay_ms_),
      shuffle_(kShuffleSeed) {}

int64_t Settings::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
         offset_ms_.load();
}

tfsdk::Error Settings::Apply(std::string_view body) {
  auto json = ParseObject(body);
  if (!json) return json.error();
  std::optional<int64_t> pace;
  std::optional<int64_t> listing_delay;
  std::optional<ListOrder> order;
  for (const auto& [key, value] : json->items()) {
    if (key == "pace_ms") {
      auto parsed = WholeNumber(value, "pace_ms", kMaxPaceMs);
      if (!parsed) return parsed.error();
      pace = *parsed;
    } else if (key == "listing_delay_ms") {
      auto parsed = WholeNumber(value, "listing_delay_ms", kMaxPaceMs);
      if (!parsed) return parsed.error();
      listing_delay = *parsed;
    } else if (key == "list_order") {
      if (value.is_string()) order = ParseListOrder(value.get<std::string>());
      if (!order) return tfsdk::Error::New("list_order must be natural, reverse or shuffle");
    } else {
      return tfsdk::Error::New("unknown setting \"" + key + "\"");
    }
  }
  if (pace) pace_ms_ = *pace;
  if (listing_delay) listing_delay_ms_ = *listing_delay;
  if (order) list_order_ = *order;
  return {};
}

tfsdk::Error Settings::Advance(std::string_view body) {
  auto json = ParseObject(body);
  if (!json) return json.error();
  if (json->size() != 1 || !json->contains("advance_ms")) {
    return tfsdk::Error::New("the body must be {\"advance_ms\": N}");
  }
  auto ms = WholeNumber((*json)["advance_ms"], "advance_ms", kMaxPaceMs);
  if (!ms) return ms.error();
  // Advances add up: two calls with 1000 leave the clock 2000 ms ahead. The atomic addition keeps
  // parallel calls from losing one another's step.
  offset_ms_ += *ms;
  return {};
}

nlohmann::json Settings::ToJson() const {
  return {{"pace_ms", pace_ms()},
          {"list_order", ListOrderName(list_order())},
          {"listing_delay_ms", listing_delay_ms()},
          {"clock_offset_ms", offset_ms_.load()}};
}

void Settings::Reset() {
  pace_ms_ = start_pace_ms_;
  list_order_ = start_order_;
  listing_delay_ms_ = start_listing_delay_ms_;
  offset_ms_ = 0;
  unlisted_.Clear();
  std::lock_guard<std::mutex> lock(mu_);
  shuffle_.seed(kShuffleSeed);
}

}  // namespace nimbosim
