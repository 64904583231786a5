/*
 * Connects the "/sim/" paths to the log, faults, store and settings. Each handler holds its own
 * copy of the targets, but that copy consists of references, so the four objects must outlive the
 * router. Input errors come back as status 400 with the parser's message.
 */
#include "sim/control.h"

namespace nimbosim {

void RegisterControlRoutes(Router& router, ControlTargets t) {
  router.Add("GET", "/sim/health", Access::kPublic,
             [](const ApiRequest&) { return Reply::Text(200, "ok"); });
  router.Add("GET", "/sim/requests", Access::kPublic,
             [t](const ApiRequest&) { return Reply::Json(t.log.Entries()); });
  // Unlike DELETE on the faults path, which leaves the rest alone, this also restarts the log,
  // store and settings.
  router.Add("POST", "/sim/reset", Access::kPublic, [t](const ApiRequest&) {
    t.log.Clear();
    t.faults.Clear();
    t.store.Reset();
    t.settings.Reset();
    return Reply::Text(200, "ok");
  });
  router.Add("POST", "/sim/faults", Access::kPublic, [t](const ApiRequest& r) {
    // The whole body is parsed before anything is added, so one bad fault in an array means that
    // none of them takes effect.
    auto faults = ParseFaults(r.body);
    if (!faults) return Reply::Text(400, faults.error().message());
    t.faults.Add(std::move(*faults));
    return Reply::Text(200, "ok");
  });
  router.Add("GET", "/sim/faults", Access::kPublic,
             [t](const ApiRequest&) { return Reply::Json(t.faults.Pending()); });
  router.Add("GET", "/sim/config", Access::kPublic,
             [t](const ApiRequest&) { return Reply::Json(t.settings.ToJson()); });
  router.Add("POST", "/sim/config", Access::kPublic, [t](const ApiRequest& r) {
    if (tfsdk::Error err = t.settings.Apply(r.body)) return Reply::Text(400, err.message());
    // The reply is read after the change, so it shows the settings now in force.
    return Reply::Json(t.settings.ToJson());
  });
  router.Add("POST", "/sim/clock", Access::kPublic, [t](const ApiRequest& r) {
    if (tfsdk::Error err = t.settings.Advance(r.body)) return Reply::Text(400, err.message());
    return Reply::Json(t.settings.ToJson());
  });
  router.Add("DELETE", "/sim/faults", Access::kPublic, [t](const ApiRequest&) {
    t.faults.Clear();
    return Reply::Text(200, "ok");
  });
}

}  // namespace nimbosim
