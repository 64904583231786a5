// Block storage volumes: create, list, label, resize, attach, detach,
// delete. A volume attaches to one server of its own region at a time; a
// resize only grows it; an attached volume cannot be deleted.
//
// Records carry the service's mixed JSON kinds: "SUBID", "DCID" and
// "size_gb" are numbers, "attached_to_SUBID" is the server's ID as a number
// or null, the rest are strings. A volume whose server has been destroyed
// reads as detached.
#include <string>
#include <utility>
#include <vector>

#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

constexpr int64_t kMinSizeGB = 10;
constexpr int64_t kMaxSizeGB = 10000;

const char* kInvalidVolume = "Invalid SUBID";

// An ID of digits as the number the service writes; any other ID as text.
json IdNumber(const std::string& id) {
  // Eighteen digits stay below the 64-bit limit, so stoull cannot overflow and throw; a longer ID
  // is kept as text.
  if (!IsDecimal(id) || id.size() > 18) return json(id);
  // stoull makes the JSON number unsigned, which is the one numeric kind IdText turns back into an
  // ID.
  return json(std::stoull(id));
}

// Reverses IdNumber so the ID can be used as a map key: 42 and "42" both give "42". Null and other
// kinds give "", which AttachedServer takes as not attached.
std::string IdText(const json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_string()) return value.get<std::string>();
  return "";
}

// The server the volume is attached to, "" when none is (or it is gone).
std::string AttachedServer(const State& state, const json& volume) {
  const std::string id = IdText(volume.value("attached_to_SUBID", json()));
  // The stored ID is checked against the live servers because it may outlast its server; a
  // leftover ID therefore does not block a new attach or a delete.
  return !id.empty() && state.servers.count(id) != 0 ? id : "";
}

// The record as it goes on the wire.
json View(const State& state, const json& volume) {
  // Works on a copy, so a leftover server ID is shown as null in the reply while the stored record
  // stays as it is.
  json out = volume;
  const std::string server = AttachedServer(state, volume);
  out["attached_to_SUBID"] = server.empty() ? json() : IdNumber(server);
  return out;
}

std::string Cost(int64_t size_gb) {
  // Whole cents avoid floating-point rounding. The rest is a multiple of ten, so only 0 takes the
  // extra zero: 10 GB is 100 cents and "1.00", 25 GB is 250 cents and "2.50".
  const int64_t cents = size_gb * 10;  // 0.10 a gigabyte
  const int64_t rest = cents % 100;
  return std::to_string(cents / 100) + (rest < 10 ? ".0" : ".") + std::to_string(rest);
}

// A size in gigabytes within the service's bounds; "" or the reason.
std::string ReadSize(const ApiRequest& r, int64_t& size) {
  const std::string* text = Field(r, "size_gb");
  // The limit of six digits keeps stoll in range and still lets 999999 reach the range check
  // below, which answers with the bounds.
  if (text == nullptr || !IsDecimal(*text) || text->size() > 6) return "Invalid size_gb";
  // size is written before the range check, so callers must look at the returned text before using
  // it.
  size = std::stoll(*text);
  if (size < kMinSizeGB || size > kMaxSizeGB) {
    return "Invalid size_gb: it must be from " + std::to_string(kMinSizeGB) + " to " +
           std::to_string(kMaxSizeGB);
  }
  return "";
}

// Runs f(State&, json& volume, id) for the volume the request's "SUBID"
// names, or refuses with "Invalid SUBID".
template <typename F>
Reply UpdateVolume(AreaDeps d, const ApiRequest& r, F&& f) {
  const std::string* id = Field(r, "SUBID");
  // The lookup and f run in one Update callback, so f's checks and its writes work on the same
  // State. The volume reference points into the map and must not be kept after f returns.
  return d.store.Update([&](State& state) -> Reply {
    if (id == nullptr) return Refuse(kInvalidVolume);
    auto it = state.volumes.find(*id);
    if (it == state.volumes.end()) return Refuse(kInvalidVolume);
    return f(state, it->second, *id);
  });
}

void AddCreate(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/block/create", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* dcid = Field(r, "DCID");
    auto region = dcid == nullptr ? d.catalog.regions.end() : d.catalog.regions.find(*dcid);
    // Digits are required because the DCID is stored as a number through stoll below. A missing
    // DCID has already become end(), so the first test stops *dcid from being read through a null
    // pointer.
    if (region == d.catalog.regions.end() || !IsDecimal(*dcid)) return Refuse("Invalid DCID");
    if (!region->value("block_storage", false)) {
      return Refuse("Block storage is not available in region " + *dcid);
    }
    int64_t size = 0;
    if (std::string error = ReadSize(r, size); !error.empty()) return Refuse(error);
    const std::string* label = Field(r, "label");
    const int64_t now = d.settings.NowMs();
    const std::string id = d.store.Update([&](State& state) {
      // Drawn only after the checks above have passed, so a refused request uses up no ID.
      std::string id = state.NewId();
      state.volumes[id] = {{"SUBID", IdNumber(id)},
                           {"date_created", DateTime(now)},
                           {"cost_per_month", Cost(size)},
                           {"status", "active"},
                           {"size_gb", size},
                           {"DCID", std::stoll(*dcid)},
                           {"attached_to_SUBID", json()},
                           {"label", label ? *label : ""}};
      d.settings.NoteCreated(id);
      return id;
    });
    return Reply::Json({{"SUBID", id}});
  });
}

void AddList(Router& router, AreaDeps d) {
  router.Add("GET", "/v1/block/list", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = r.Query("SUBID");
    if (id != nullptr) {
      return d.store.Read([&](const State& state) {
        auto it = state.volumes.find(*id);
        if (it == state.volumes.end() || !d.settings.Listed(*id)) return Refuse(kInvalidVolume);
        return Reply::Json(View(state, it->second));
      });
    }
    // View returns copies, so the arranging below can happen after Read has finished and does not
    // reorder the store.
    auto volumes = d.store.Read([&](const State& state) {
      std::vector<json> out;
      for (const auto& [vid, volume] : state.volumes) {
        if (d.settings.Listed(vid)) out.push_back(View(state, volume));
      }
      return out;
    });
    d.settings.Arrange(volumes);
    return Reply::Json(json(volumes));
  });
}

void AddChanges(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/block/label_set", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateVolume(d, r, [&](State&, json& volume, const std::string&) {
      const std::string* label = Field(r, "label");
      if (label == nullptr) return Refuse("Missing field label");
      volume["label"] = *label;
      return Ok();
    });
  });

  router.Add("POST", "/v1/block/resize", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateVolume(d, r, [&](State&, json& volume, const std::string&) {
      int64_t size = 0;
      if (std::string error = ReadSize(r, size); !error.empty()) return Refuse(error);
      const int64_t now = volume.value("size_gb", int64_t{0});
      // Equality is refused too: a 50 GB volume cannot be resized to 50.
      if (size <= now) {
        return Refuse("Invalid size_gb: a volume can only grow (it has " + std::to_string(now) +
                      " GB)");
      }
      volume["size_gb"] = size;
      // The cost is stored, not worked out on reading, so it has to change together with the size.
      volume["cost_per_month"] = Cost(size);
      return Ok();
    });
  });

  router.Add("POST", "/v1/block/attach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateVolume(d, r, [&](State& state, json& volume, const std::string& id) {
      const std::string* server_id = Field(r, "attach_to_SUBID");
      auto server = server_id == nullptr ? state.servers.end() : state.servers.find(*server_id);
      if (server == state.servers.end()) return Refuse("Invalid attach_to_SUBID");
      const std::string current = AttachedServer(state, volume);
      // A live attachment refuses the request, even when it is to the server now asked for.
      if (!current.empty()) {
        return Refuse("Block storage " + id + " is already attached to server " + current +
                      "; detach it first");
      }
      // The server keeps its DCID as text and the volume as a number, so 5 becomes "5" before they
      // are compared.
      if (server->second.Text("DCID") != std::to_string(volume.value("DCID", int64_t{0}))) {
        return Refuse("Block storage " + id + " and server " + *server_id +
                      " are not in the same region");
      }
      volume["attached_to_SUBID"] = IdNumber(*server_id);
      return Ok();
    });
  });

  router.Add("POST", "/v1/block/detach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateVolume(d, r, [&](State& state, json& volume, const std::string& id) {
      if (AttachedServer(state, volume).empty()) {
        return Refuse("Block storage " + id + " is not attached to a server");
      }
      volume["attached_to_SUBID"] = json();
      return Ok();
    });
  });

  router.Add("POST", "/v1/block/delete", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateVolume(d, r, [&](State& state, json& volume, const std::string& id) {
      const std::string server = AttachedServer(state, volume);
      if (!server.empty()) {
        return Refuse("Block storage " + id + " is attached to server " + server +
                      "; detach it first");
      }
      // id refers to the request's text rather than to the map key, so the erase does not touch
      // it; volume is gone afterwards.
      state.volumes.erase(id);
      return Ok();
    });
  });
}

}  // namespace

void RegisterBlockStorageRoutes(Router& router, AreaDeps deps) {
  AddCreate(router, deps);
  AddList(router, deps);
  AddChanges(router, deps);
}

}  // namespace nimbosim
