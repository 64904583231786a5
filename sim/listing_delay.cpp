#include "sim/listing_delay.h"

#include <iterator>

namespace nimbosim {

void ListingDelay::Created(const std::string& id, int64_t now_ms, int64_t delay_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = listed_from_ms_.begin(); it != listed_from_ms_.end();) {
    it = it->second <= now_ms ? listed_from_ms_.erase(it) : std::next(it);
  }
  if (delay_ms <= 0) {
    // An object made again under a name that was noted (a DNS zone) is
    // listed as soon as it is made, like any other without a delay.
    listed_from_ms_.erase(id);
    return;
  }
  listed_from_ms_[id] = now_ms + delay_ms;
}

bool ListingDelay::Listed(const std::string& id, int64_t now_ms) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = listed_from_ms_.find(id);
  return it == listed_from_ms_.end() || it->second <= now_ms;
}

void ListingDelay::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  listed_from_ms_.clear();
}

}  // namespace nimbosim
