// Private ISO images fetched from a URL (listed, destroyed) and the public
// ISO catalogue. See images.h for their life cycle.
#include "sim/images.h"
#include "sim/routes.h"

namespace nimbosim {

void RegisterIsoRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/iso/create_from_url", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* url = Field(r, "url");
    // A URL is refused before the store is touched, so a bad request uses up no ID.
    if (std::string refused = CheckFetchURL(url); !refused.empty()) return Refuse(refused);
    // The clock and the pace are read once, so the stored image and the reply describe the same
    // moment.
    const int64_t now = d.settings.NowMs();
    const int64_t pace = d.settings.pace_ms();
    return d.store.Update([&](State& state) {
      const std::string id = state.NewId();
      SimImage image = IsoFromURL(std::stoll(id), *url, now, pace);
      // The reply has to be built before the next line moves the image into the store.
      nlohmann::json reply = ImageRecord(image, now);
      state.isos[id] = std::move(image);
      return Reply::Json(reply);
    });
  });

  router.Add("GET", "/v1/iso/list", Access::kApiKey, [d](const ApiRequest&) {
    // One reading of the clock serves the whole listing, so all images are shown as of the same
    // instant.
    const int64_t now = d.settings.NowMs();
    auto entries = d.store.Read([&](const State& state) {
      std::vector<std::pair<std::string, nlohmann::json>> out;
      for (const auto& [id, image] : state.isos) out.emplace_back(id, ImageRecord(image, now));
      return out;
    });
    d.settings.Arrange(entries);
    return KeyedListInOrder(entries);
  });

  router.Add("GET", "/v1/iso/list_public", Access::kApiKey, [d](const ApiRequest&) {
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    for (const auto& [id, iso] : PublicIsos().items()) entries.emplace_back(id, iso);
    d.settings.Arrange(entries);
    return KeyedListInOrder(entries);
  });

  router.Add("POST", "/v1/iso/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "ISOID");
    return d.store.Update([&](State& state) {
      // The erase does the lookup as well: it returns 0 for an unknown ID, and a missing field
      // never reaches it.
      if (id == nullptr || state.isos.erase(*id) == 0) return Refuse("Invalid ISOID");
      return Ok();
    });
  });
}

}  // namespace nimbosim
