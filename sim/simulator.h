// nimbo-sim as a library: an HTTP server on a loopback address that answers
// the Nimbo API v1 from memory. The executable (main.cpp) and the tests
// start it the same way.
//
// Every request goes through the same steps: control paths ("/sim/...") are
// answered directly; API requests are logged, then an injected fault may
// take over, then the route table decides (404 unknown path, 405 wrong
// method, 403 missing or wrong key on a non-public path) and the handler
// replies.
//
// Thread safety: Start, Stop and the destructor are for one owning thread;
// port and base_url may be called from anywhere. Requests are served on a
// pool of threads in parallel.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/settings.h"
#include "tfsdk/result.h"

namespace nimbosim {

struct SimulatorOptions {
  std::string host = "127.0.0.1";  // must be a loopback address
  int port = 0;                    // 0 picks a free port
  std::string api_key;             // required; never logged or echoed
  std::optional<std::filesystem::path> state_file;
  size_t threads = 64;     // each open keep-alive connection holds one
  int64_t pace_ms = 1000;  // each step of a server install (see server_lifecycle.h)
  ListOrder list_order = ListOrder::kNatural;
  int64_t listing_delay_ms = 0;  // how long new objects stay out of listings (settings.h)
};

class Simulator {
 public:
  // Binds the port and starts serving; returns once connections are accepted.
  static tfsdk::Result<std::unique_ptr<Simulator>> Start(SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  int port() const;
  // "http://HOST:PORT", without a trailing slash.
  std::string base_url() const;

  // Stops serving and waits for the server thread; safe to call twice.
  void Stop();

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbosim
