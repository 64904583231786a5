// The log of API requests that tests read back through GET /sim/requests.
//
// The API key never enters the log: the values of credential headers are
// replaced by a mask when a request is recorded, and so are the values of
// "password" fields (a user's password).
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <mutex>

#include "sim/api.h"

namespace nimbosim {

inline constexpr const char* kMaskedValue = "****";

class RequestLog {
 public:
  // Keeps at most `capacity` entries, dropping the oldest, so a long demo
  // run does not grow without bound.
  explicit RequestLog(size_t capacity = 10000) : capacity_(capacity) {}

  void Record(const ApiRequest& request);
  // The entries, oldest first: objects with "method", "path", "query",
  // "headers" and "form".
  nlohmann::json Entries() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  const size_t capacity_;
  std::deque<nlohmann::json> entries_;
};

}  // namespace nimbosim
