// Server instances: create, list, destroy, power, install-type changes and
// the simple settings. Every path that takes "SUBID" answers "Invalid server"
// for an ID that names no server, before looking at its other fields.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sim/networks.h"
#include "sim/routes.h"
#include "sim/server_addresses.h"
#include "sim/server_lifecycle.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// The shared refusal of power, install-type and plan changes, given while PhaseAt says the server
// is not yet installed.
constexpr const char* kLocked = "Server is being installed; try again once it is active";

// The catalog record with this ID, or nullptr (also for a missing field).
const json* Entry(const json& table, const std::string* id) {
  // A null id ends here, so callers can pass the result of Field straight in. It also means that a
  // non-null result proves the field was sent, which CheckCreate relies on when it dereferences
  // Field later.
  if (id == nullptr) return nullptr;
  auto it = table.find(*id);
  return it == table.end() ? nullptr : &*it;
}

// True when the plan can be ordered in the region: not deprecated, and the region listed in its
// available_locations.
bool OffersIn(const json& plan, const std::string& dcid) {
  if (plan.value("deprecated", false) || !IsDecimal(dcid)) return false;
  const json locations = plan.value("available_locations", json::array());
  // The locations are compared as JSON numbers, so the text "12" becomes 12 before the search; the
  // text itself would never equal a number. IsDecimal has to come first because stoll throws on
  // text that is not a number.
  return std::find(locations.begin(), locations.end(), json(std::stoll(dcid))) != locations.end();
}

// The monthly price as a number, for comparing plans.
double Price(const json& plan) {
  try {
    return std::stod(plan.value("price_per_month", "0"));
  } catch (const std::exception&) {
    // A price that is not a string or does not parse counts as 0, the same as a missing one, so
    // one bad catalog entry does not fail the whole upgrade list.
    return 0;
  }
}

// Draws 16 characters from an alphabet that leaves out the look-alikes I, O, l, 0 and 1.
std::string RandomPassword() {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device device;
  // sizeof counts the terminating NUL and the range includes both ends, hence the 2: with 57
  // characters sizeof is 58 and the indexes run from 0 to 56.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string password;
  for (int i = 0; i < 16; ++i) password += kChars[pick(device)];
  return password;
}

// The operating system ID whose family is `family` ("application", "iso",
// "snapshot"), for messages.
std::string OsIdOfFamily(const Catalog& c, const char* family) {
  for (const auto& [id, os] : c.os.items()) {
    if (os.value("family", "") == family) return id;
  }
  // Reached when the catalog has no system of that family. The mark is meant for a message and is
  // not an ID that can be looked up.
  return "?";
}

// Copies the plan's figures into the server record, at create and again on an upgrade, so both
// leave the same fields. The catalog values must be strings, because value() with a text default
// throws on another kind; a missing one reads as "".
void ApplyPlan(json& record, const std::string& plan_id, const json& plan) {
  record["VPSPLANID"] = plan_id;
  record["ram"] = plan.value("ram", "");
  // The record holds a phrase rather than the bare figure: a plan disk of "25" becomes "Virtual 25
  // GB".
  record["disk"] = "Virtual " + plan.value("disk", "") + " GB";
  record["vcpu_count"] = plan.value("vcpu_count", "");
  record["cost_per_month"] = plan.value("price_per_month", "");
  record["allowed_bandwidth_gb"] = plan.value("bandwidth_gb", "");
}

// Sets the ID and the display name together, so that a record never names one system and carries
// the ID of another. APPID is left to the caller.
void ApplyOs(json& record, const std::string& os_id, const json& os) {
  record["OSID"] = os_id;
  record["os"] = os.value("name", "");
}

// The checks of "/v1/server/create" that need no state. Returns "" or the
// reason for refusing.
std::string CheckCreate(const Catalog& c, const ApiRequest& r) {
  // Region, plan and system are looked up first. Once all three are found, their fields are known
  // to be present and the code below, and NewRecord after it, can dereference them.
  const json* region = Entry(c.regions, Field(r, "DCID"));
  if (region == nullptr) return "Invalid DCID";
  const json* plan = Entry(c.plans, Field(r, "VPSPLANID"));
  if (plan == nullptr) return "Invalid VPSPLANID";
  const json* os = Entry(c.os, Field(r, "OSID"));
  if (os == nullptr) return "Invalid OSID";
  if (!OffersIn(*plan, *Field(r, "DCID"))) {
    return "Plan " + *Field(r, "VPSPLANID") + " is not available in region " + *Field(r, "DCID");
  }

  // The family of the chosen system decides which extra field is required: application needs
  // APPID, iso needs ISOID and snapshot needs SNAPSHOTID. Sending one of these with another family
  // is refused rather than ignored.
  const std::string family = os->value("family", "");
  const std::string* app = Field(r, "APPID");
  const std::string* iso = Field(r, "ISOID");
  const std::string* snapshot = Field(r, "SNAPSHOTID");
  if (family == "application" && Entry(c.apps, app) == nullptr) return "Invalid APPID";
  if (family != "application" && app != nullptr) {
    return "APPID is only used with OSID " + OsIdOfFamily(c, "application");
  }
  // The order of the tests matters: null is ruled out before the dereference and non-digits before
  // stoll. Zero is refused because "0" stands for no ISO in the status reply.
  if (family == "iso" && (iso == nullptr || !IsDecimal(*iso) || std::stoll(*iso) == 0)) {
    return "Invalid ISOID";
  }
  if (family != "iso" && iso != nullptr)
    return "ISOID is only used with OSID " + OsIdOfFamily(c, "iso");
  if (family == "snapshot" && (snapshot == nullptr || snapshot->empty()))
    return "Invalid SNAPSHOTID";
  if (family != "snapshot" && snapshot != nullptr) {
    return "SNAPSHOTID is only used with OSID " + OsIdOfFamily(c, "snapshot");
  }

  // Each switch must be well formed before anything reads its value, as the DDoS test below and
  // later Create do without looking at ok again.
  for (const char* name : {"enable_ipv6", "enable_private_network", "auto_backups",
                           "notify_activate", "ddos_protection"}) {
    if (!ReadSwitch(r, name).ok) return std::string("Invalid ") + name + ": use yes or no";
  }
  // Asking for DDoS protection is an error only where the region lacks it; a "no" passes in any
  // region.
  if (ReadSwitch(r, "ddos_protection").value && !region->value("ddos_protection", false)) {
    return "DDoS protection is not available in region " + *Field(r, "DCID");
  }
  if (const std::string* data = Field(r, "userdata"); data && !IsBase64(*data)) {
    return "Invalid userdata: it must be base64";
  }
  if (const std::string* ip = Field(r, "reserved_ip_v4"); ip && !ParseIpv4(*ip)) {
    return "Invalid reserved_ip_v4";
  }
  if (const std::string* script = Field(r, "SCRIPTID"); script && script->empty()) {
    return "Invalid SCRIPTID";
  }
  // Only the shape of the list is checked here: "12,34" passes, while ",12", "12," and "12,,34" do
  // not. CheckAccountObjects later looks up each key in the state.
  if (const std::string* keys = Field(r, "SSHKEYID")) {
    // One value holding the IDs joined by commas; no ID may be empty.
    if (keys->empty() || keys->front() == ',' || keys->back() == ',' ||
        keys->find(",,") != std::string::npos) {
      return "Invalid SSHKEYID";
    }
  }
  return "";
}

// Builds the record of a new server. CheckCreate must have passed, since the three required fields
// are dereferenced and looked up with at(), and id must be numeric because stoull parses it.
json NewRecord(const Catalog& c, const ApiRequest& r, const std::string& id, int64_t now) {
  const std::string& dcid = *Field(r, "DCID");
  const std::string& plan_id = *Field(r, "VPSPLANID");
  const std::string& os_id = *Field(r, "OSID");
  // Treats an empty field like a missing one, so an empty FIREWALLGROUPID is stored as "0".
  auto text = [&r](const char* name, const char* absent) {
    const std::string* value = Field(r, name);
    return value && !value->empty() ? *value : std::string(absent);
  };
  // A requested reserved address becomes the main address; otherwise one is derived from the
  // server's ID. The gateway below follows from whichever was chosen.
  const std::string main_ip = text("reserved_ip_v4", "").empty() ? PublicIpv4(std::stoull(id))
                                                                 : *Field(r, "reserved_ip_v4");
  json record = {
      {"SUBID", id},
      {"main_ip", main_ip},
      {"location", c.regions.at(dcid).value("name", "")},
      {"DCID", dcid},
      {"default_password", RandomPassword()},
      {"date_created", DateTime(now)},
      {"pending_charges", "0.00"},
      {"current_bandwidth_gb", 0.0},
      {"netmask_v4", kPublicNetmask},
      {"gateway_v4", GatewayFor(main_ip)},
      {"v6_networks", json::array()},
      {"label", text("label", "")},
      {"kvm_url", "https://console.example.com/kvm/" + id},
      {"auto_backups", ReadSwitch(r, "auto_backups").value ? "yes" : "no"},
      {"tag", text("tag", "")},
      {"APPID", text("APPID", "0")},
      {"FIREWALLGROUPID", text("FIREWALLGROUPID", "0")},
  };
  ApplyPlan(record, plan_id, c.plans.at(plan_id));
  ApplyOs(record, os_id, c.os.at(os_id));
  return record;
}

// The checks of "/v1/server/create" against what the account holds: every
// SSH key and the startup script must exist. Returns "" or the reason.
std::string CheckAccountObjects(const State& state, const ApiRequest& r) {
  // The script is optional, but once named it has to exist in the account.
  if (const std::string* script = Field(r, "SCRIPTID");
      script && state.startup_scripts.count(*script) == 0) {
    return "Invalid SCRIPTID";
  }
  if (const std::string* keys = Field(r, "SSHKEYID")) {
    // Walks the comma-joined list. For "12,34" the first pass takes "12" and sets start to 3; the
    // second finds no comma, takes "34" and sets start to 6, past the size of 5, which ends the
    // loop.
    for (size_t start = 0; start <= keys->size();) {
      // find gives npos after the last comma; min turns that into the end of the text, so the last
      // key is cut out like the others and comma + 1 cannot wrap around.
      const size_t comma = std::min(keys->find(',', start), keys->size());
      if (state.ssh_keys.count(keys->substr(start, comma - start)) == 0) return "Invalid SSHKEYID";
      start = comma + 1;
    }
  }
  return "";
}

// Runs the catalog checks outside the store, then the checks against the account, and only then
// builds the server. The new server is a local object until the last step, so any refusal on the
// way leaves no server behind in state.servers.
Reply Create(AreaDeps d, const ApiRequest& r) {
  if (std::string refused = CheckCreate(d.catalog, r); !refused.empty()) return Refuse(refused);
  const int64_t now = d.settings.NowMs();
  const int64_t pace = d.settings.pace_ms();
  return d.store.Update([&](State& state) -> Reply {
    if (const std::string* group = Field(r, "FIREWALLGROUPID")) {
      if (std::string refused = CheckServerFirewallGroup(state, *group); !refused.empty()) {
        return Refuse(refused);
      }
    }
    if (std::string refused = CheckInstallImage(state, r, now); !refused.empty()) {
      return Refuse(refused);
    }
    if (std::string refused = CheckAccountObjects(state, r); !refused.empty()) {
      return Refuse(refused);
    }
    // Taken after the account checks, so a request they refuse uses up no ID. The ID also seeds
    // the addresses below.
    const std::string id = state.NewId();
    SimServer s;
    s.record = NewRecord(d.catalog, r, id, now);
    BeginInstall(s, now, pace);
    const uint64_t n = std::stoull(id);
    // The main address is repeated as the first entry of the IPv4 list, with the netmask and
    // gateway from the record, so that both places agree.
    s.ipv4.push_back(
        Ipv4Record(s.Text("main_ip"), kPublicNetmask, s.Text("gateway_v4"), "main_ip"));
    if (ReadSwitch(r, "enable_ipv6").value) EnableIpv6(s, n);
    if (ReadSwitch(r, "enable_private_network").value) {
      s.private_ip = FormatIpv4((10u << 24) | (99u << 16) | static_cast<uint32_t>(n % 65000 + 2));
    }
    if (const std::string* data = Field(r, "userdata")) s.userdata = *data;
    if (const std::string* host = Field(r, "hostname")) s.hostname = *host;
    if (const std::string* iso = Field(r, "ISOID")) s.iso_id = *iso;
    // NETWORKID[] may be repeated, once for each network to join.
    for (const std::string& network : Fields(r, "NETWORKID[]")) {
      bool attached = false;  // the same ID twice attaches once
      for (const Attachment& a : s.networks) attached = attached || a.network_id == network;
      if (attached) continue;
      if (std::string refused = AttachNetwork(state, s, id, network); !refused.empty()) {
        return Refuse(refused);
      }
    }
    // s is moved from here and must not be read afterwards; the reply uses only the ID.
    state.servers[id] = std::move(s);
    return Reply::Json({{"SUBID", id}});
  });
}

// Answers in two shapes: with SUBID a single bare record, without it a keyed list that the filters
// can narrow.
Reply List(AreaDeps d, const ApiRequest& r) {
  // Read once, so that all entries of the list are rendered for the same moment.
  const int64_t now = d.settings.NowMs();
  if (r.Query("SUBID") != nullptr) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t at) {
      return Reply::Json(WireRecord(s, at));
    });
  }
  // Filters combine; each keeps the servers whose field equals the value.
  std::vector<std::pair<const char*, const std::string*>> filters;
  for (const char* key : {"label", "main_ip", "tag"}) {
    if (const std::string* value = r.Query(key)) filters.emplace_back(key, value);
  }
  auto entries = d.store.Read([&](const State& state) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [id, s] : state.servers) {
      bool keep = true;
      // The match is exact and filters are joined by "and". With no filters keep stays true and
      // every server is listed.
      for (const auto& [key, value] : filters) keep = keep && s.Text(key) == *value;
      if (keep) out.emplace_back(id, WireRecord(s, now));
    }
    return out;
  });
  // Ordering happens on the pairs, outside the store, and KeyedListInOrder then has to keep it; a
  // default nlohmann object would sort by key instead.
  d.settings.Arrange(entries);
  return KeyedListInOrder(entries);
}

// An install-type change: refused while an install runs; `change` returns
// "" or the reason for refusing, and on success the server installs again.
template <typename F>
void AddInstall(Router& router, AreaDeps d, const char* path, F change) {
  // The path's own change is captured by value, because the handler runs long after AddInstall has
  // returned.
  router.Add("POST", path, Access::kApiKey, [d, change](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State& state, SimServer& s, int64_t now) {
      if (!PhaseAt(s, now).installed) return Refuse(kLocked);
      // A change edits s itself. The ones registered below test their fields before they write,
      // which matters because nothing here undoes an edit when a reason comes back.
      if (std::string refused = change(r, state, s); !refused.empty()) return Refuse(refused);
      // Comes last, so the install starts only for an accepted change and with the new system
      // already in the record.
      BeginInstall(s, now, d.settings.pace_ms());
      return Ok();
    });
  });
}

// Sets only the power flag and starts no install. The same handler serves start, reboot and halt.
void AddPower(Router& router, AreaDeps d, const char* path, bool on) {
  router.Add("POST", path, Access::kApiKey, [d, on](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t now) {
      if (!PhaseAt(s, now).installed) return Refuse(kLocked);
      s.power_on = on;
      return Ok();
    });
  });
}

// A setting stored in the record under the field's own name. An empty value
// stores `empty_as` (IDs read "0" when unset).
void AddSetter(Router& router, AreaDeps d, const char* path, const char* field,
               const char* empty_as = "") {
  // field and empty_as are captured as plain pointers, so callers must pass text that outlives the
  // router, such as string literals.
  router.Add("POST", path, Access::kApiKey, [d, field, empty_as](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      const std::string* value = Field(r, field);
      // Leaving the field out is an error, while sending it empty is the way to clear the setting.
      if (value == nullptr) return Refuse(std::string("Missing field ") + field);
      s.record[field] = value->empty() ? std::string(empty_as) : *value;
      return Ok();
    });
  });
}

// True for systems that need no extra field. The iso, snapshot and application families each need
// one, so os_change neither lists nor accepts them.
bool Installable(const json& os) {
  const std::string family = os.value("family", "");
  return family != "iso" && family != "snapshot" && family != "application";
}

// The plans this server may move to: same plan_type, offered in its region and strictly dearer.
// From a plan at 10.00, one at 20.00 qualifies and another at 10.00 does not, which also rules out
// the current plan itself. The list and the upgrade both use this, so they agree.
std::vector<long long> UpgradePlans(const Catalog& c, const SimServer& s) {
  std::vector<long long> ids;
  auto current = c.plans.find(s.Text("VPSPLANID"));
  // A server whose plan is no longer in the catalog has nothing to compare with and gets no
  // upgrades.
  if (current == c.plans.end()) return ids;
  for (const auto& [id, plan] : c.plans.items()) {
    if (plan.value("plan_type", "") == current->value("plan_type", "") &&
        OffersIn(plan, s.Text("DCID")) && Price(plan) > Price(*current)) {
      ids.push_back(std::stoll(id));
    }
  }
  // The catalog's keys come in text order, where "100" precedes "29"; sorting the integers puts 29
  // first.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

void RegisterServerRoutes(Router& router, AreaDeps d) {
  // Handlers below hold this by reference, so the catalog must outlive the router.
  const Catalog& c = d.catalog;
  router.Add("POST", "/v1/server/create", Access::kApiKey,
             [d](const ApiRequest& r) { return Create(d, r); });
  router.Add("GET", "/v1/server/list", Access::kApiKey,
             [d](const ApiRequest& r) { return List(d, r); });
  router.Add("POST", "/v1/server/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SUBID");
    return d.store.Update([&](State& state) {
      // erase returns how many servers it removed, so 0 means the ID was unknown. Reserved IPs
      // need no update here: their code reads an attachment to a server that is gone as not
      // attached.
      if (id == nullptr || state.servers.erase(*id) == 0) return InvalidServer();
      return Ok();
    });
  });

  AddPower(router, d, "/v1/server/start", true);
  // A reboot has no phase of its own; it leaves the server on, even if it was halted before.
  AddPower(router, d, "/v1/server/reboot", true);
  AddPower(router, d, "/v1/server/halt", false);

  // The change accepts everything and edits nothing, so the server installs again with the system
  // and application it already has.
  AddInstall(router, d, "/v1/server/reinstall",
             [](const ApiRequest&, State&, SimServer&) { return std::string(); });
  AddInstall(router, d, "/v1/server/os_change",
             [&c](const ApiRequest& r, State&, SimServer& s) -> std::string {
               const json* os = Entry(c.os, Field(r, "OSID"));
               if (os == nullptr || !Installable(*os)) return "Invalid OSID";
               ApplyOs(s.record, *Field(r, "OSID"), *os);
               // Installable has ruled out the application family, so an application from an
               // earlier install no longer applies.
               s.record["APPID"] = "0";
               return "";
             });
  AddInstall(router, d, "/v1/server/app_change",
             [&c](const ApiRequest& r, State&, SimServer& s) -> std::string {
               if (Entry(c.apps, Field(r, "APPID")) == nullptr) return "Invalid APPID";
               // The client sends only APPID; the system that carries applications is looked up in
               // the catalog, which must hold one because at() throws on an unknown ID.
               const std::string os_id = OsIdOfFamily(c, "application");
               ApplyOs(s.record, os_id, c.os.at(os_id));
               s.record["APPID"] = *Field(r, "APPID");
               return "";
             });
  AddInstall(router, d, "/v1/server/restore_backup",
             [](const ApiRequest& r, State& state, SimServer&) -> std::string {
               const std::string* backup = Field(r, "BACKUPID");
               // The backup only has to exist. The record keeps its system and plan, and the
               // server then installs again.
               if (backup == nullptr || state.backups.count(*backup) == 0)
                 return "Invalid BACKUPID";
               return "";
             });
  AddInstall(router, d, "/v1/server/restore_snapshot",
             [](const ApiRequest& r, State&, SimServer&) -> std::string {
               const std::string* snapshot = Field(r, "SNAPSHOTID");
               if (snapshot == nullptr || snapshot->empty()) return "Invalid SNAPSHOTID";
               return "";
             });

  // A plan upgrade resizes the server in place: no new install.
  router.Add("POST", "/v1/server/upgrade_plan", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t now) {
      if (!PhaseAt(s, now).installed) return Refuse(kLocked);
      const std::string* plan = Field(r, "VPSPLANID");
      const auto ids = UpgradePlans(c, s);
      // IsDecimal runs before stoll, which throws on text that is not a number.
      if (plan == nullptr || !IsDecimal(*plan) ||
          std::find(ids.begin(), ids.end(), std::stoll(*plan)) == ids.end()) {
        return Refuse("Invalid VPSPLANID: not an upgrade for this server");
      }
      ApplyPlan(s.record, *plan, c.plans.at(*plan));
      return Ok();
    });
  });
  router.Add("GET", "/v1/server/upgrade_plan_list", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      return Reply::Json(UpgradePlans(c, s));
    });
  });
  router.Add("GET", "/v1/server/os_change_list", Access::kApiKey, [d, &c](const ApiRequest& r) {
    // The list is the same for every server; going through ReadServer makes an unknown SUBID
    // answer "Invalid server" here too.
    return ReadServer(d, r, [&](const State&, const SimServer&, int64_t) {
      json out = json::object();
      for (const auto& [id, os] : c.os.items()) {
        if (Installable(os)) out[id] = os;
      }
      return Reply::KeyedList(out);
    });
  });
  router.Add("GET", "/v1/server/app_change_list", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      json out = json::object();
      for (const auto& [id, app] : c.apps.items()) {
        // The application already installed is left out, since changing to it would change
        // nothing.
        if (id != s.Text("APPID")) out[id] = app;
      }
      return Reply::KeyedList(out);
    });
  });
  router.Add("GET", "/v1/server/get_app_info", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      std::string info;
      const std::string app_id = s.Text("APPID");
      // With APPID "0" or an application the catalog lacks, info stays empty and the reply is
      // still a success.
      if (const json* app = Entry(c.apps, &app_id)) {
        info = "Application: " + app->value("deploy_name", "") +
               "\nSign in with the server's default password.";
      }
      return Reply::Json({{"app_info", info}});
    });
  });
  // Servers in the same region, as integer IDs in ascending order.
  router.Add("GET", "/v1/server/neighbors", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State& state, const SimServer& s, int64_t) {
      std::vector<long long> ids;
      for (const auto& [id, other] : state.servers) {
        // The server leaves itself out by comparing addresses, which works because s refers to the
        // object held in state.servers. IDs that are not decimal are skipped, as stoll would throw
        // on them.
        if (&other != &s && other.Text("DCID") == s.Text("DCID") && IsDecimal(id)) {
          ids.push_back(std::stoll(id));
        }
      }
      std::sort(ids.begin(), ids.end());
      return Reply::Json(ids);
    });
  });

  AddSetter(router, d, "/v1/server/label_set", "label");
  AddSetter(router, d, "/v1/server/tag_set", "tag");
  // Only a group that exists, or "" / "0" for none.
  router.Add("POST", "/v1/server/firewall_group_set", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State& state, SimServer& s, int64_t) {
      const std::string* group = Field(r, "FIREWALLGROUPID");
      if (group == nullptr) return Refuse("Missing field FIREWALLGROUPID");
      if (std::string refused = CheckServerFirewallGroup(state, *group); !refused.empty()) {
        return Refuse(refused);
      }
      // Stored as "0" when empty, the same value NewRecord writes for a server without a group.
      s.record["FIREWALLGROUPID"] = group->empty() ? "0" : *group;
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/set_user_data", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      const std::string* data = Field(r, "userdata");
      if (data == nullptr) return Refuse("Missing field userdata");
      if (!IsBase64(*data)) return Refuse("Invalid userdata: it must be base64");
      // Kept as the base64 text that was sent, never decoded, so get_user_data returns it
      // unchanged.
      s.userdata = *data;
      return Ok();
    });
  });
  router.Add("GET", "/v1/server/get_user_data", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      return Reply::Json({{"userdata", s.userdata}});
    });
  });
}

}  // namespace nimbosim
