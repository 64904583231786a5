// Snapshots: taken from an existing server or fetched from a URL, listed
// (all, or one by "SNAPSHOTID") and destroyed. See images.h for their life
// cycle.
#include "sim/images.h"
#include "sim/routes.h"
#include "sim/server_lifecycle.h"

namespace nimbosim {
namespace {

using nlohmann::json;

Reply ListSnapshots(AreaDeps d, const ApiRequest& r) {
  // Read once, so all images in the listing are described as of the same moment.
  const int64_t now = d.settings.NowMs();
  const std::string* only = Field(r, "SNAPSHOTID");
  auto entries = d.store.Read([&](const State& state) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [id, image] : state.snapshots) {
      // Without "SNAPSHOTID" all snapshots pass; an unknown ID gives an empty listing, not a
      // refusal.
      if (only == nullptr || *only == id) out.emplace_back(id, ImageRecord(image, now));
    }
    return out;
  });
  // The entries are copied out of the store first and put in order after the read has finished.
  d.settings.Arrange(entries);
  return KeyedListInOrder(entries);
}

}  // namespace

void RegisterSnapshotRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/snapshot/create", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* description = Field(r, "description");
    const int64_t pace = d.settings.pace_ms();
    return UpdateServer(d, r, [&](State& state, SimServer& server, int64_t now) {
      const std::string id = SnapshotIdFor(std::stoull(state.NewId()));
      SimImage image =
          SnapshotOfServer(id, WireRecord(server, now), description ? *description : "", now, pace);
      // The reply must be built before the image is moved into the map, because the local object
      // is not to be read after that.
      json reply = ImageRecord(image, now);
      state.snapshots[id] = std::move(image);
      return Reply::Json(reply);
    });
  });

  router.Add("POST", "/v1/snapshot/create_from_url", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* url = Field(r, "url");
    // Runs before the store is touched, so a refused URL uses no ID. The dereference of url
    // further down relies on this check refusing a missing field.
    if (std::string refused = CheckFetchURL(url); !refused.empty()) return Refuse(refused);
    const int64_t now = d.settings.NowMs();
    const int64_t pace = d.settings.pace_ms();
    // No server is involved here, so this updates the store directly instead of going through
    // UpdateServer.
    return d.store.Update([&](State& state) {
      const std::string id = SnapshotIdFor(std::stoull(state.NewId()));
      SimImage image = SnapshotFromURL(id, *url, now, pace);
      json reply = ImageRecord(image, now);
      state.snapshots[id] = std::move(image);
      return Reply::Json(reply);
    });
  });

  router.Add("GET", "/v1/snapshot/list", Access::kApiKey,
             [d](const ApiRequest& r) { return ListSnapshots(d, r); });

  router.Add("POST", "/v1/snapshot/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SNAPSHOTID");
    return d.store.Update([&](State& state) {
      // The null test has to come first, as it guards the dereference. An erase count of 0 means
      // the ID is unknown.
      if (id == nullptr || state.snapshots.erase(*id) == 0) return Refuse("Invalid SNAPSHOTID");
      return Ok();
    });
  });
}

}  // namespace nimbosim
