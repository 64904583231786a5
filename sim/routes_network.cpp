/*
 * Creates, lists and destroys private networks kept in the State, each request working through one
 * Update or Read call. Creation is left to CreateNetwork, whose error text decides between a
 * refusal and the new ID. The list is copied out first and arranged afterwards, and destruction
 * checks for an attached server in the same callback that erases the network.
 */
#include "sim/networks.h"
#include "sim/routes.h"

namespace nimbosim {

void RegisterNetworkRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/network/create", Access::kApiKey, [d](const ApiRequest& r) {
    const int64_t now = d.settings.NowMs();
    std::string error;
    const std::string id = d.store.Update(
        [&](State& state) { return CreateNetwork(state, d.catalog, r, now, error); });
    // The callback fills error through a reference, so it is read only once Update has returned;
    // the ID is noted and sent back only when the text is empty.
    if (!error.empty()) return Refuse(error);
    d.settings.NoteCreated(id);
    return Reply::Json({{"NETWORKID", id}});
  });

  router.Add("GET", "/v1/network/list", Access::kApiKey, [d](const ApiRequest&) {
    auto entries = d.store.Read([&](const State& state) {
      std::vector<std::pair<std::string, nlohmann::json>> out;
      for (const auto& [id, network] : state.networks) {
        if (d.settings.Listed(id)) out.emplace_back(id, network);
      }
      return out;
    });
    d.settings.Arrange(entries);
    return KeyedListInOrder(entries);
  });

  // A network that a server is still attached to cannot go.
  router.Add("POST", "/v1/network/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "NETWORKID");
    return d.store.Update([&](State& state) {
      if (id == nullptr || state.networks.count(*id) == 0) return Refuse("Invalid NETWORKID");
      const std::string user = ServerOnNetwork(state, *id);
      if (!user.empty()) {
        return Refuse("Private network " + *id + " is attached to server " + user +
                      "; detach it first");
      }
      state.networks.erase(*id);
      return Ok();
    });
  });
}

}  // namespace nimbosim
