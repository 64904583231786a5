// New objects that the listings leave out for a while after their creation,
// as a service whose listings catch up with its changes some time later
// (eventual consistency). Requests that name an object by its ID still find
// it at once; only the listings of its kind lag behind.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace nimbosim {

class ListingDelay {
 public:
  // Notes the object `id`, created at `now_ms`, as left out of the listings
  // until `now_ms + delay_ms`. A delay of 0 notes nothing. Objects whose time
  // has come are forgotten here, so the notes never outgrow the objects
  // created within one delay.
  void Created(const std::string& id, int64_t now_ms, int64_t delay_ms);
  // Whether the listings show the object `id` at `now_ms`: always, unless a
  // delay noted for it has not passed yet.
  bool Listed(const std::string& id, int64_t now_ms) const;
  // Every object is listed from now on.
  void Clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t> listed_from_ms_;
};

}  // namespace nimbosim
