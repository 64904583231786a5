// Reserved IPs: an IPv4 address (/32) or an IPv6 subnet (/64) held in a
// region, attached to at most one server of that region. Attach, detach,
// destroy and convert name the reservation by its subnet ("ip_address"),
// not by its ID; IPv6 text is compared in canonical form. Destroying an
// attached reservation releases it from its server.
//
// Records carry the service's mixed JSON kinds: "SUBID", "DCID",
// "ip_type", "subnet", "label" and "attached_SUBID" are strings ("" when
// not attached), "subnet_size" is a number. A reservation whose server has
// been destroyed reads as not attached.
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/routes.h"
#include "sim/server_addresses.h"

namespace nimbosim {
namespace {

using nlohmann::json;

const char* kInvalidAddress = "Invalid ip_address";

// Reservations come from ranges that are never routed: 203.0.113.0/24
// (one address each) and 2001:db8:5::/48 (one /64 each).
std::string V4Subnet(uint32_t n) {
  return FormatIpv4((203u << 24) | (0u << 16) | (113u << 8) | n);
}
std::string V6Subnet(uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "2001:db8:5:%x::", n);
  return text;
}

// The canonical form of an address as clients send it; nullopt for none.
std::optional<std::string> Canonical(const std::string& text) {
  if (ParseIpv4(text)) return text;
  return CanonicalIpv6(text);
}

// The server the reservation is attached to, "" when none is (or it is gone).
std::string AttachedServer(const State& state, const json& reservation) {
  const std::string id = reservation.value("attached_SUBID", "");
  return !id.empty() && state.servers.count(id) != 0 ? id : "";
}

json View(const State& state, const json& reservation) {
  json out = reservation;
  out["attached_SUBID"] = AttachedServer(state, reservation);
  return out;
}

// The lowest free subnet of the family; "" when the range is used up.
std::string FreeSubnet(const State& state, bool v4) {
  std::set<std::string> taken;
  for (const auto& [id, r] : state.reserved_ips) taken.insert(r.value("subnet", ""));
  for (uint32_t n = 1; n < 255; ++n) {
    std::string subnet = v4 ? V4Subnet(n) : V6Subnet(n);
    if (taken.count(subnet) == 0) return subnet;
  }
  return "";
}

// Runs f(State&, json& reservation, subnet) for the reservation the
// request's "ip_address" names, or refuses with "Invalid ip_address".
template <typename F>
Reply UpdateReservation(AreaDeps d, const ApiRequest& r, F&& f) {
  const std::string* address = Field(r, "ip_address");
  std::optional<std::string> wanted;
  if (address != nullptr) wanted = Canonical(*address);
  return d.store.Update([&](State& state) -> Reply {
    if (!wanted) return Refuse(kInvalidAddress);
    for (auto& [id, reservation] : state.reserved_ips) {
      const std::string subnet = reservation.value("subnet", "");
      if (Canonical(subnet) == wanted) return f(state, reservation, subnet);
    }
    return Refuse(kInvalidAddress);
  });
}

// "" when the server named by `field` exists and is in the reservation's
// region, else the reason.
std::string CheckServer(const State& state, const ApiRequest& r, const char* field,
                        const json& reservation, std::string& server_id) {
  const std::string* id = Field(r, field);
  auto server = id == nullptr ? state.servers.end() : state.servers.find(*id);
  if (server == state.servers.end()) return std::string("Invalid ") + field;
  server_id = *id;
  if (server->second.Text("DCID") != reservation.value("DCID", "")) {
    return "Reserved IP " + reservation.value("subnet", "") + " and server " + *id +
           " are not in the same region";
  }
  return "";
}

void AddCreate(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/reservedip/create", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* dcid = Field(r, "DCID");
    if (dcid == nullptr || !d.catalog.regions.contains(*dcid)) return Refuse("Invalid DCID");
    const std::string* type = Field(r, "ip_type");
    if (type == nullptr || (*type != "v4" && *type != "v6")) {
      return Refuse("Invalid ip_type: use v4 or v6");
    }
    const std::string* label = Field(r, "label");
    return d.store.Update([&](State& state) {
      const bool v4 = *type == "v4";
      const std::string subnet = FreeSubnet(state, v4);
      if (subnet.empty()) return Refuse("No reserved " + *type + " addresses are left");
      const std::string id = state.NewId();
      state.reserved_ips[id] = {{"SUBID", id},
                                {"DCID", *dcid},
                                {"ip_type", *type},
                                {"subnet", subnet},
                                {"subnet_size", v4 ? 32 : 64},
                                {"label", label ? *label : ""},
                                {"attached_SUBID", ""}};
      d.settings.NoteCreated(id);
      return Reply::Json({{"SUBID", id}});
    });
  });
}

// Makes a reservation of one of the server's IPv4 addresses, attached to it.
void AddConvert(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/reservedip/convert", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* address = Field(r, "ip_address");
    const std::string* label = Field(r, "label");
    return UpdateServer(d, r, [&](State& state, SimServer& server, int64_t) {
      bool owned = false;
      for (const json& ip : server.ipv4)
        owned = owned || (address && ip.value("ip", "") == *address);
      if (!owned) return Refuse(kInvalidAddress);
      for (const auto& [id, reservation] : state.reserved_ips) {
        if (reservation.value("subnet", "") == *address) {
          return Refuse("Reserved IP " + *address + " already exists");
        }
      }
      const std::string id = state.NewId();
      state.reserved_ips[id] = {{"SUBID", id},
                                {"DCID", server.Text("DCID")},
                                {"ip_type", "v4"},
                                {"subnet", *address},
                                {"subnet_size", 32},
                                {"label", label ? *label : ""},
                                {"attached_SUBID", *Field(r, "SUBID")}};
      d.settings.NoteCreated(id);
      return Reply::Json({{"SUBID", id}});
    });
  });
}

void AddList(Router& router, AreaDeps d) {
  router.Add("GET", "/v1/reservedip/list", Access::kApiKey, [d](const ApiRequest&) {
    auto entries = d.store.Read([&](const State& state) {
      std::vector<std::pair<std::string, json>> out;
      for (const auto& [id, r] : state.reserved_ips) {
        if (d.settings.Listed(id)) out.emplace_back(id, View(state, r));
      }
      return out;
    });
    d.settings.Arrange(entries);
    return KeyedListInOrder(entries);
  });
}

void AddChanges(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/reservedip/attach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateReservation(d, r, [&](State& state, json& reservation, const std::string& subnet) {
      std::string server_id;
      if (auto error = CheckServer(state, r, "attach_SUBID", reservation, server_id);
          !error.empty()) {
        return Refuse(error);
      }
      const std::string current = AttachedServer(state, reservation);
      if (!current.empty()) {
        return Refuse("Reserved IP " + subnet + " is already attached to server " + current +
                      "; detach it first");
      }
      reservation["attached_SUBID"] = server_id;
      return Ok();
    });
  });

  router.Add("POST", "/v1/reservedip/detach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateReservation(d, r, [&](State& state, json& reservation, const std::string& subnet) {
      const std::string* server_id = Field(r, "detach_SUBID");
      const std::string current = AttachedServer(state, reservation);
      if (current.empty() || server_id == nullptr || *server_id != current) {
        return Refuse("Reserved IP " + subnet + " is not attached to server " +
                      (server_id ? *server_id : std::string()));
      }
      reservation["attached_SUBID"] = "";
      return Ok();
    });
  });

  router.Add("POST", "/v1/reservedip/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateReservation(d, r, [&](State& state, json& reservation, const std::string&) {
      const std::string id = reservation.value("SUBID", "");
      state.reserved_ips.erase(id);
      return Ok();
    });
  });
}

}  // namespace

void RegisterReservedIPRoutes(Router& router, AreaDeps deps) {
  AddCreate(router, deps);
  AddConvert(router, deps);
  AddList(router, deps);
  AddChanges(router, deps);
}

}  // namespace nimbosim
