// Injected faults: the next N requests to a path answer with a chosen status
// and body, lose their connection, or are answered late.
//
// Thread safety: every method may be called from any thread; Take consumes a
// fault atomically, so N parallel requests see it exactly N times.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace nimbosim {

struct Fault {
  std::string path;    // exact request path, without the query
  std::string method;  // upper case; empty matches every method
  int count = 1;       // how many requests it still applies to
  // What the request gets. With neither `status` nor `close`, the normal
  // reply, after the delay.
  std::optional<int> status;
  std::string body;    // plain-text body that goes with `status`
  bool close = false;  // close the connection without replying
  int delay_ms = 0;    // wait this long first
};

// Reads one fault object or an array of them:
//   {"path": "/v1/os/list", "method": "GET", "count": 2, "status": 500, "body": "boom"}
//   {"path": "/v1/os/list", "status": 200, "body_hex": "5b5dff"}  (any bytes)
//   {"path": "/v1/os/list", "action": "close"}
//   {"path": "/v1/os/list", "delay_ms": 200}
tfsdk::Result<std::vector<Fault>> ParseFaults(std::string_view json_text);

class Faults {
 public:
  void Add(std::vector<Fault> faults);
  // The first pending fault that matches, with its count taken down by one
  // (and removed when it reaches zero); nothing when none matches.
  std::optional<Fault> Take(std::string_view method, std::string_view path);
  // The pending faults, for inspection.
  nlohmann::json Pending() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace nimbosim
