// Run-time settings of the simulator that tests change while it runs: the
// pace of server installs, the order of keyed-list replies, how long new
// objects stay out of their listings, and a clock that can be moved forward.
// They are set by flags at start-up and by the control path "/sim/config";
// "/sim/reset" puts them back to the start-up values.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/listing_delay.h"
#include "tfsdk/result.h"

namespace nimbosim {

// Order in which the server, network and private-network listings are sent.
enum class ListOrder {
  kNatural,  // ID order; private networks of a server in the order they were attached
  kReverse,  // the natural order, reversed
  kShuffle,  // a different pseudo-random order on every reply (same sequence on every run)
};

std::optional<ListOrder> ParseListOrder(std::string_view text);
const char* ListOrderName(ListOrder order);

// Upper bound of the pace, so that step times cannot overflow.
inline constexpr int64_t kMaxPaceMs = int64_t{1} << 40;

class Settings {
 public:
  Settings(int64_t pace_ms, ListOrder order, int64_t listing_delay_ms = 0);

  // How long each step of a server install takes ("pending" -> "installing"
  // -> "active", then power "stopped" -> "running"); 0 finishes at once.
  int64_t pace_ms() const { return pace_ms_.load(); }
  ListOrder list_order() const { return list_order_.load(); }
  // How long a new block storage volume, private network, reserved IP,
  // firewall group, DNS zone, SSH key, startup script or user stays out of
  // the listings of its kind, in milliseconds of the clock below (taken at
  // its creation); 0 lists it at once.
  int64_t listing_delay_ms() const { return listing_delay_ms_.load(); }

  // Notes a new object of the kinds above under its ID (or zone name), so
  // that Listed leaves it out until the listing delay has passed.
  void NoteCreated(const std::string& id) { unlisted_.Created(id, NowMs(), listing_delay_ms()); }
  // Whether the listings show the object now.
  bool Listed(const std::string& id) const { return unlisted_.Listed(id, NowMs()); }

  // Milliseconds since the epoch: the wall clock plus what Advance added.
  int64_t NowMs() const;

  // Puts `items` into the configured order; `items` come in natural order.
  template <typename T>
  void Arrange(std::vector<T>& items) {
    switch (list_order()) {
      case ListOrder::kNatural:
        return;
      case ListOrder::kReverse:
        std::reverse(items.begin(), items.end());
        return;
      case ListOrder::kShuffle: {
        std::lock_guard<std::mutex> lock(mu_);
        std::shuffle(items.begin(), items.end(), shuffle_);
        return;
      }
    }
  }

  // Applies a "/sim/config" body: a JSON object with "pace_ms" and
  // "listing_delay_ms" (whole numbers from 0) and "list_order" ("natural",
  // "reverse", "shuffle"), each optional.
  // Unknown keys and bad values are refused and then nothing changes.
  tfsdk::Error Apply(std::string_view body);
  // Moves the clock forward by a "/sim/clock" body {"advance_ms": N}.
  tfsdk::Error Advance(std::string_view body);
  // {"pace_ms": N, "list_order": "...", "listing_delay_ms": N, "clock_offset_ms": N}
  nlohmann::json ToJson() const;
  // Back to the start-up values; the clock offset to 0; every object listed.
  void Reset();

 private:
  const int64_t start_pace_ms_;
  const ListOrder start_order_;
  const int64_t start_listing_delay_ms_;
  std::atomic<int64_t> pace_ms_;
  std::atomic<ListOrder> list_order_;
  std::atomic<int64_t> listing_delay_ms_;
  ListingDelay unlisted_;
  std::atomic<int64_t> offset_ms_{0};
  std::mutex mu_;
  std::mt19937 shuffle_;
};

}  // namespace nimbosim
