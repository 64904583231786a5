// The simulator's own control paths under "/sim/", for tests and start-up
// checks. They need no API key and are not written to the request log.
//
//   GET    /sim/health    200 "ok"
//   GET    /sim/requests  the request log, a JSON array, oldest first
//   POST   /sim/reset     clears log and faults, state and settings back to the start
//   POST   /sim/faults    adds faults (a JSON object or an array of them)
//   GET    /sim/faults    the pending faults
//   DELETE /sim/faults    removes every fault
//   GET    /sim/config    the run-time settings (pace, list order, clock offset)
//   POST   /sim/config    changes settings: {"pace_ms": N, "list_order": "..."}
//   POST   /sim/clock     moves the clock forward: {"advance_ms": N}
//
// Thread safety: as routes.h.
#pragma once

#include "sim/faults.h"
#include "sim/request_log.h"
#include "sim/router.h"
#include "sim/settings.h"
#include "sim/store.h"

namespace nimbosim {

inline constexpr const char* kControlPrefix = "/sim/";

struct ControlTargets {
  RequestLog& log;
  Faults& faults;
  Store& store;
  Settings& settings;
};

void RegisterControlRoutes(Router& router, ControlTargets targets);

}  // namespace nimbosim
