// Step 3 of serving: the loopback TCP listener inside the host's port range.
#pragma once

#include <cstdint>
#include <string>

#include "tfsdk/result.h"

namespace tfsdk::serve {

struct PortRange {
  int64_t min = 0;
  int64_t max = 0;
};

// Parses PLUGIN_MIN_PORT / PLUGIN_MAX_PORT (nullptr or "" counts as 0) as
// base-10 32-bit integers. Errors name the variable that did not parse, or
// say that the minimum exceeds the maximum.
Result<PortRange> ParsePortRange(const char* min_port, const char* max_port);

// A listening socket on 127.0.0.1. Owns the descriptor.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Wakes a thread blocked in accept() and closes the socket.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Tries every port of the range in ascending order and keeps the first that
// binds (port 0 lets the system choose). None: "Couldn't bind plugin TCP listener".
Result<Listener> ListenInRange(const PortRange& range);

}  // namespace tfsdk::serve
