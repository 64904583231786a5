// The install life cycle of a simulated server, computed from timestamps at
// the time of each read, so it needs no background thread and gives the same
// answer for the same clock.
//
// An install that starts at time T with pace P goes through:
//
//   [T,    T+P)   status "pending",    power "stopped", server_state "none"
//   [T+P,  T+2P)  status "installing", power "stopped", server_state "none"
//   [T+2P, T+3P)  status "active",     power "stopped", server_state "none"
//   T+3P on       status "active",     power "running", server_state "ok"
//                 (power "stopped" and server_state "none" after a halt)
//
// With P = 0 a server is active and running at once. The pace is taken when
// an install starts, so a later change of the pace setting does not move a
// server back in its life cycle.
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "sim/server_model.h"

namespace nimbosim {

struct Phase {
  const char* status;
  const char* power_status;
  const char* server_state;
  bool installed;  // status "active": install-type changes are allowed again
};

Phase PhaseAt(const SimServer& server, int64_t now_ms);

// Starts an install (creation, reinstall, OS or application change, restore)
// at `now_ms`; the server runs once it has finished.
void BeginInstall(SimServer& server, int64_t now_ms, int64_t pace_ms);

// The server record as "/v1/server/list" sends it at `now_ms`.
nlohmann::json WireRecord(const SimServer& server, int64_t now_ms);

}  // namespace nimbosim
