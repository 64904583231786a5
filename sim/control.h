// The simulator's own control paths under "/sim/", for tests and start-up
// checks. They need no API key and are not written to the request log.
//
//   GET    /sim/health    200 "ok"
//   GET    /sim/requests  the request log, a JSON array, oldest first
//   POST   /sim/reset     clears log and faults, state back to the seed
//   POST   /sim/faults    adds faults (a JSON object or an array of them)
//   GET    /sim/faults    the pending faults
//   DELETE /sim/faults    removes every fault
//
// Thread safety: as routes.h.
#pragma once

#include "sim/faults.h"
#include "sim/request_log.h"
#include "sim/router.h"
#include "sim/store.h"

namespace nimbosim {

inline constexpr const char* kControlPrefix = "/sim/";

struct ControlTargets {
  RequestLog& log;
  Faults& faults;
  Store& store;
};

void RegisterControlRoutes(Router& router, ControlTargets targets);

}  // namespace nimbosim
