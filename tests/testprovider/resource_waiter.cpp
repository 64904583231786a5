// tftest_waiter: a create that waits with the state waiter until the fake
// remote object has been polled `steps` times. Its final state is
// `final_state` ("ready" by default; anything else is an unexpected state).
//
// The waits use the fixed values of a real resource (60 minutes, 10 s delay,
// 3 s minimum); the tests shorten them through TFTEST_FAST_WAIT=1 (no delay
// and no minimum) and TFTEST_WAIT_TIMEOUT_MS, read only by this provider.
#include <chrono>
#include <cstdlib>

#include "provider.h"
#include "tfsdk/schema/waiter.h"

namespace tftest {

using namespace tfsdk::schema;
using nlohmann::json;
using tfsdk::Error;

namespace {

StateRefreshFunc Refresh(Store& store, const std::string& id) {
  return [&store, id]() -> RefreshResult {
    auto rec = store.Get("waiter", id);
    if (!rec.ok())
      return {{}, "", Error::New("Error retrieving waiter " + id + " : " + rec.error().message())};
    if (!rec->has_value()) return {};
    json r = **rec;
    const int64_t polls = r.value("polls", int64_t{0}) + 1;
    r["polls"] = polls;
    if (Error e = store.Put("waiter", id, r)) return {{}, "", e};
    const std::string state =
        polls >= r.value("steps", int64_t{0}) ? r.value("final_state", "") : "building";
    return {r, state, Error()};
  };
}

Error Read(ResourceData& d, const Meta& meta) {
  auto rec = StoreOf(meta).Get("waiter", d.Id());
  if (!rec.ok()) return Error::New("Error reading waiter: " + rec.error().message());
  if (!rec->has_value()) {
    d.SetId("");
    return Error();
  }
  const json& r = **rec;
  return d.SetAll({
      {"steps", r.value("steps", int64_t{0})},
      {"final_state", r.value("final_state", "")},
      {"polls", r.value("polls", int64_t{0})},
  });
}

Error Create(ResourceData& d, const Meta& meta) {
  Store& store = StoreOf(meta);
  auto id = store.Create(
      "waiter",
      {{"steps", d.GetInt("steps")}, {"final_state", d.GetString("final_state")}, {"polls", 0}});
  if (!id.ok()) return Error::New("Error creating waiter: " + id.error().message());
  d.SetId(*id);

  StateChangeConf conf;
  conf.Pending = {"building"};
  conf.Target = {"ready"};
  conf.Refresh = Refresh(store, *id);
  conf.Timeout = std::chrono::minutes(60);
  conf.Delay = std::chrono::seconds(10);
  conf.MinTimeout = std::chrono::seconds(3);
  conf.NotFoundChecks = 60;
  if (const char* fast = std::getenv("TFTEST_FAST_WAIT"); fast && std::string(fast) == "1") {
    conf.Delay = std::chrono::nanoseconds(0);
    conf.MinTimeout = std::chrono::nanoseconds(0);
  }
  if (const char* t = std::getenv("TFTEST_WAIT_TIMEOUT_MS"); t && *t) {
    conf.Timeout = std::chrono::milliseconds(std::atoll(t));
  }
  auto res = conf.WaitForState();
  if (!res.ok()) {
    return Error::New("Error while waiting for waiter " + *id +
                      " to be ready: " + res.error().message());
  }
  return Read(d, meta);
}

Error Delete(ResourceData& d, const Meta& meta) {
  return StoreOf(meta).Remove("waiter", d.Id());
}

}  // namespace

Resource ResourceWaiter() {
  Resource r;
  r.Schema["steps"] = Schema{.Type = ValueType::kInt, .Required = true, .ForceNew = true};
  r.Schema["final_state"] = Schema{.Type = ValueType::kString,
                                   .Optional = true,
                                   .ForceNew = true,
                                   .Default = Value::String("ready")};
  r.Schema["polls"] = Schema{.Type = ValueType::kInt, .Computed = true};
  r.Create = Create;
  r.Read = Read;
  r.Delete = Delete;
  return r;
}

}  // namespace tftest
