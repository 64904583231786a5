#include "sim/server_lifecycle.h"

namespace nimbosim {

Phase PhaseAt(const SimServer& server, int64_t now_ms) {
  const int64_t elapsed = now_ms - server.install_started_ms;
  const int64_t pace = server.pace_ms;
  // A clock that went backwards (a restart after "/sim/clock" moved it
  // forward) must not hold the server back for that long: past steps stay done.
  if (pace > 0 && elapsed >= 0) {
    if (elapsed < pace) return {"pending", "stopped", "none", false};
    if (elapsed < 2 * pace) return {"installing", "stopped", "none", false};
    if (elapsed < 3 * pace) return {"active", "stopped", "none", true};
  }
  if (!server.power_on) return {"active", "stopped", "none", true};
  return {"active", "running", "ok", true};
}

void BeginInstall(SimServer& server, int64_t now_ms, int64_t pace_ms) {
  server.install_started_ms = now_ms;
  server.pace_ms = pace_ms;
  server.power_on = true;
}

nlohmann::json WireRecord(const SimServer& server, int64_t now_ms) {
  nlohmann::json record = server.record;
  const Phase phase = PhaseAt(server, now_ms);
  record["status"] = phase.status;
  record["power_status"] = phase.power_status;
  record["server_state"] = phase.server_state;
  // The address on the private network: that of the first attached network,
  // else the one private networking got at creation.
  record["internal_ip"] =
      server.networks.empty() ? server.private_ip : server.networks.front().ip_address;
  return record;
}

}  // namespace nimbosim
