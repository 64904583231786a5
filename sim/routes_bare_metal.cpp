// Bare-metal servers on the bare-metal plans of the catalog: create, list,
// destroy, power, installs (reinstall, OS and application changes), label,
// tag, user data, addresses and bandwidth. Every path that takes "SUBID"
// answers "Invalid server" for an ID that names no bare-metal server,
// before looking at its other fields.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/bare_metal_model.h"
#include "sim/images.h"
#include "sim/routes.h"
#include "sim/server_addresses.h"

namespace nimbosim {
namespace {

using nlohmann::json;

constexpr const char* kLocked = "Server is being installed; try again once it is active";
constexpr int kBandwidthDays = 30;
constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

// Takes the pointer that Field returns, so an absent field and an unknown ID both come out as
// nullptr. The result points into the table and lasts no longer than the entry does.
const json* Entry(const json& table, const std::string* id) {
  if (id == nullptr) return nullptr;
  auto it = table.find(*id);
  return it == table.end() ? nullptr : &*it;
}

// The IsDecimal test has to come before std::stoll, which throws on text that is no number. The
// region is compared as a JSON number, so only numeric entries in the plan's list can match; a
// plan without a list is offered nowhere.
bool OffersIn(const json& plan, const std::string& dcid) {
  if (plan.value("deprecated", false) || !IsDecimal(dcid)) return false;
  const json locations = plan.value("available_locations", json::array());
  return std::find(locations.begin(), locations.end(), json(std::stoll(dcid))) != locations.end();
}

std::string RandomPassword() {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device device;
  // Both bounds are inclusive and sizeof also counts the closing zero byte: 57 characters give
  // sizeof 58, so the last index is 56. The set has no I, O, l, 0 or 1, which are easily misread.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kChars[pick(device)];
  return password;
}

// Gives the first match in the catalog's order, or "?" when the family is missing. The app_change
// path looks the result up with at(), which throws on an unknown key, so it relies on the catalog
// having an application entry.
std::string OsIdOfFamily(const Catalog& c, const char* family) {
  for (const auto& [id, os] : c.os.items()) {
    if (os.value("family", "") == family) return id;
  }
  return "?";
}

// An operating system a server can be installed with by its ID alone.
bool Installable(const json& os) {
  // The snapshot and application families need a second field to say what to install, and bare
  // metal takes no ISO. An entry without a family counts as installable.
  const std::string family = os.value("family", "");
  return family != "iso" && family != "snapshot" && family != "application";
}

// Sets the ID and the name together so that they cannot drift apart; the caller passes the catalog
// entry that belongs to os_id.
void ApplyOs(json& record, const std::string& os_id, const json& os) {
  record["OSID"] = os_id;
  record["os"] = os.value("name", "");
}

// The checks of "/v1/baremetal/create" that need no state: "" or the reason.
std::string CheckCreate(const Catalog& c, const ApiRequest& r) {
  // These three lookups come first because they prove that DCID, METALPLANID and OSID were sent.
  // The code below and NewRecord dereference those fields without testing for null.
  const json* region = Entry(c.regions, Field(r, "DCID"));
  if (region == nullptr) return "Invalid DCID";
  const json* plan = Entry(c.baremetal_plans, Field(r, "METALPLANID"));
  if (plan == nullptr) return "Invalid METALPLANID";
  const json* os = Entry(c.os, Field(r, "OSID"));
  if (os == nullptr) return "Invalid OSID";
  if (!OffersIn(*plan, *Field(r, "DCID"))) {
    return "Plan " + *Field(r, "METALPLANID") + " is not available in region " + *Field(r, "DCID");
  }

  // The install source: an operating system, an application (OSID 186 with
  // APPID) or a snapshot (OSID 164 with SNAPSHOTID). No ISO on bare metal.
  const std::string family = os->value("family", "");
  const std::string* app = Field(r, "APPID");
  const std::string* snapshot = Field(r, "SNAPSHOTID");
  if (family == "iso") return "Invalid OSID: bare-metal servers cannot boot from an ISO";
  // Entry also returns nullptr for an absent field, so an application install without any APPID is
  // refused here too.
  if (family == "application" && Entry(c.apps, app) == nullptr) return "Invalid APPID";
  // A field that does not fit the chosen family is refused as soon as it is present, even when
  // empty, instead of being ignored. The same holds for SNAPSHOTID below.
  if (family != "application" && app != nullptr) {
    return "APPID is only used with OSID " + OsIdOfFamily(c, "application");
  }
  // Only the presence of the ID can be tested here; whether the snapshot can be used depends on
  // the state, so Create checks that inside the store update.
  if (family == "snapshot" && (snapshot == nullptr || snapshot->empty())) {
    return "Invalid SNAPSHOTID";
  }
  if (family != "snapshot" && snapshot != nullptr) {
    return "SNAPSHOTID is only used with OSID " + OsIdOfFamily(c, "snapshot");
  }

  // An absent switch passes, because ReadSwitch then reports ok with its default. Create can
  // therefore read enable_ipv6 later without testing ok again.
  for (const char* name : {"enable_ipv6", "notify_activate"}) {
    if (!ReadSwitch(r, name).ok) return std::string("Invalid ") + name + ": use yes or no";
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
  // The list is separated by commas and may hold no empty item: "a,b" passes, while ",a", "a," and
  // "a,,b" are refused.
  if (const std::string* keys = Field(r, "SSHKEYID")) {
    if (keys->empty() || keys->front() == ',' || keys->back() == ',' ||
        keys->find(",,") != std::string::npos) {
      return "Invalid SSHKEYID";
    }
  }
  return "";
}

// Call this only after CheckCreate has returned "": the three required fields are dereferenced and
// looked up with at(), which throws on an unknown key. The ID must be decimal, since the main
// address is computed from it, and so must the plan ID, which is stored as a number.
json NewRecord(const Catalog& c, const ApiRequest& r, const std::string& id, int64_t now) {
  const std::string& dcid = *Field(r, "DCID");
  const std::string& plan_id = *Field(r, "METALPLANID");
  const std::string& os_id = *Field(r, "OSID");
  const json& plan = c.baremetal_plans.at(plan_id);
  // An empty field counts as absent here, so an empty reserved_ip_v4 would not become the main
  // address.
  auto text = [&r](const char* name, const char* absent) {
    const std::string* value = Field(r, name);
    return value && !value->empty() ? *value : std::string(absent);
  };
  const std::string reserved = text("reserved_ip_v4", "");
  // The gateway further down is computed from main_ip, whichever way it was chosen, so it also
  // fits a reserved address.
  const std::string main_ip = reserved.empty() ? PublicIpv4(std::stoull(id)) : reserved;
  json record = {
      {"SUBID", id},
      {"ram", std::to_string(plan.value("ram", 0)) + " MB"},
      {"disk", plan.value("disk", "")},
      {"main_ip", main_ip},
      {"cpu_count", plan.value("cpu_count", 0)},
      {"location", c.regions.at(dcid).value("name", "")},
      {"DCID", dcid},
      {"default_password", RandomPassword()},
      {"date_created", DateTime(now)},
      {"netmask_v4", kPublicNetmask},
      {"gateway_v4", GatewayFor(main_ip)},
      {"METALPLANID", std::stoll(plan_id)},
      {"v6_networks", json::array()},
      {"label", text("label", "")},
      {"tag", text("tag", "")},
      {"APPID", text("APPID", "0")},
  };
  ApplyOs(record, os_id, c.os.at(os_id));
  return record;
}

// Runs f(const SimBareMetal&, now_ms) -> Reply for the server the request's
// "SUBID" names, or answers "Invalid server".
template <typename F>
Reply ReadMetal(AreaDeps d, const ApiRequest& r, F&& f) {
  const std::string* id = Field(r, "SUBID");
  if (id == nullptr) return InvalidServer();
  // The time is read once, before the lookup, so that everything f derives from it within one
  // request agrees.
  const int64_t now = d.settings.NowMs();
  return d.store.Read([&](const State& state) -> Reply {
    auto it = state.baremetal.find(*id);
    if (it == state.baremetal.end()) return InvalidServer();
    return f(it->second, now);
  });
}

// As ReadMetal, with f(SimBareMetal&, now_ms) allowed to change the server.
template <typename F>
Reply UpdateMetal(AreaDeps d, const ApiRequest& r, F&& f) {
  const std::string* id = Field(r, "SUBID");
  if (id == nullptr) return InvalidServer();
  const int64_t now = d.settings.NowMs();
  return d.store.Update([&](State& state) -> Reply {
    auto it = state.baremetal.find(*id);
    if (it == state.baremetal.end()) return InvalidServer();
    return f(it->second, now);
  });
}

// Checks that need only the catalog and the request run before the store is entered. The image
// check, the new ID and the insertion share one Update call, so the state the image was checked
// against is the state the server is added to.
Reply Create(AreaDeps d, const ApiRequest& r) {
  if (std::string refused = CheckCreate(d.catalog, r); !refused.empty()) return Refuse(refused);
  const int64_t now = d.settings.NowMs();
  const int64_t pace = d.settings.pace_ms();
  return d.store.Update([&](State& state) -> Reply {
    // Like an instance, bare metal installs only from a snapshot that exists
    // and is complete.
    if (std::string refused = CheckInstallImage(state, r, now); !refused.empty()) {
      return Refuse(refused);
    }
    // Taken only after the last refusal, so a rejected request uses up no ID.
    const std::string id = state.NewId();
    SimBareMetal s;
    s.record = NewRecord(d.catalog, r, id, now);
    s.created_ms = now;
    BeginBareMetalInstall(s, now, pace);
    s.ipv4.push_back(
        Ipv4Record(s.Text("main_ip"), kPublicNetmask, s.Text("gateway_v4"), "main_ip"));
    if (ReadSwitch(r, "enable_ipv6").value) EnableBareMetalIpv6(s, std::stoull(id));
    if (const std::string* data = Field(r, "userdata")) s.userdata = *data;
    if (const std::string* host = Field(r, "hostname")) s.hostname = *host;
    // The server enters the map only once it is complete. Nothing may read s after the move, so
    // the reply uses id instead.
    state.baremetal[id] = std::move(s);
    return Reply::Json({{"SUBID", id}});
  });
}

Reply List(AreaDeps d, const ApiRequest& r) {
  // With a SUBID the reply is that one record, not a list keyed by ID, and the filters below are
  // not looked at. An unknown ID is then an error, whereas filters that match nothing give an
  // empty list.
  if (r.Query("SUBID") != nullptr) {
    return ReadMetal(d, r, [](const SimBareMetal& s, int64_t now) {
      return Reply::Json(BareMetalWireRecord(s, now));
    });
  }
  // Filters combine; each keeps the servers whose field equals the value.
  std::vector<std::pair<const char*, const std::string*>> filters;
  // A filter sent with an empty value still applies: an empty tag keeps the servers whose tag is
  // empty.
  for (const char* key : {"label", "main_ip", "tag"}) {
    if (const std::string* value = r.Query(key)) filters.emplace_back(key, value);
  }
  const int64_t now = d.settings.NowMs();
  // The wire records are built inside Read because s refers into the state. Arranging and writing
  // them out afterwards works on the collected entries only.
  auto entries = d.store.Read([&](const State& state) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [id, s] : state.baremetal) {
      bool keep = true;
      for (const auto& [key, value] : filters) keep = keep && s.Text(key) == *value;
      if (keep) out.emplace_back(id, BareMetalWireRecord(s, now));
    }
    return out;
  });
  d.settings.Arrange(entries);
  return KeyedListInOrder(entries);
}

// Daily totals from the creation day to today (at most the last 30 days),
// as [date, bytes] pairs with the byte counts as JSON numbers.
json Bandwidth(const SimBareMetal& s, int64_t now_ms) {
  json incoming = json::array();
  json outgoing = json::array();
  // Today is one of the 30 days, so the window reaches back 29: on 30 March it starts on 1 March.
  // A server created later than that starts at its creation day.
  const int64_t first = std::max(s.created_ms, now_ms - (kBandwidthDays - 1) * kDayMs);
  uint64_t seed = 7;
  // The figures follow from the ID and the position in the list, so repeating a request on the
  // same day gives the same numbers. For the ID "1" the seed starts at 7 * 31 + 49 = 266; unsigned
  // overflow simply wraps.
  for (unsigned char c : s.Text("SUBID")) seed = seed * 31 + c;
  // Compares dates, not milliseconds, and this text form sorts by time. For a server created on
  // Monday at 20:00 and asked about on Tuesday at 08:00, the second step is Tuesday 20:00: later
  // than now, yet Tuesday still has to be listed.
  for (int64_t day = first; Date(day) <= Date(now_ms); day += kDayMs) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::string date = Date(day);
    // Incoming lies between 10,000,000 and 509,999,999 bytes, outgoing between 5,000,000 and
    // 204,999,999. The braces append a [date, bytes] pair because the target is an array; on an
    // object the same call would add a key.
    incoming.push_back({date, 10000000 + static_cast<int64_t>((seed >> 40) % 500000000)});
    outgoing.push_back({date, 5000000 + static_cast<int64_t>((seed >> 20) % 200000000)});
  }
  return {{"incoming_bytes", std::move(incoming)}, {"outgoing_bytes", std::move(outgoing)}};
}

// An install-type change: refused while an install runs; `change` returns
// "" or the reason for refusing, and on success the server installs again.
template <typename F>
void AddInstall(Router& router, AreaDeps d, const char* path, F change) {
  // The copy of d holds references, so the catalog, the store and the settings must outlive the
  // router.
  router.Add("POST", path, Access::kApiKey, [d, change](const ApiRequest& r) {
    return UpdateMetal(d, r, [&](SimBareMetal& s, int64_t now) {
      if (!BareMetalInstalled(s, now)) return Refuse(kLocked);
      // The changes registered below refuse before they touch the record, so a refusal leaves the
      // server as it was. A new one should keep to that order.
      if (std::string refused = change(r, s); !refused.empty()) return Refuse(refused);
      // Comes last, so only an accepted change starts an install, which then locks the server
      // against further installs and power changes until it is done.
      BeginBareMetalInstall(s, now, d.settings.pace_ms());
      return Ok();
    });
  });
}

// Reboot and halt differ only in the state they leave behind: a reboot also turns on a server that
// was halted.
void AddPower(Router& router, AreaDeps d, const char* path, bool on) {
  router.Add("POST", path, Access::kApiKey, [d, on](const ApiRequest& r) {
    return UpdateMetal(d, r, [&](SimBareMetal& s, int64_t now) {
      if (!BareMetalInstalled(s, now)) return Refuse(kLocked);
      s.power_on = on;
      return Ok();
    });
  });
}

// A setting stored in the record under the field's own name.
void AddSetter(Router& router, AreaDeps d, const char* path, const char* field) {
  // The handler keeps the field pointer itself, not a copy of the text, so callers must pass a
  // string that outlives the router, such as a literal.
  router.Add("POST", path, Access::kApiKey, [d, field](const ApiRequest& r) {
    return UpdateMetal(d, r, [&](SimBareMetal& s, int64_t) {
      const std::string* value = Field(r, field);
      // Only an absent field is refused; an empty value is stored and so clears the setting.
      if (value == nullptr) return Refuse(std::string("Missing field ") + field);
      s.record[field] = *value;
      return Ok();
    });
  });
}

// The number a server's addresses follow from: its decimal ID, or a hash
// of an ID that is none (a hand-edited state file).
uint64_t Ordinal(const std::string& id) {
  // The ID "1024" gives 1024. The ID "a1" is hashed from its bytes, 97 * 31 + 49 = 3056.
  if (IsDecimal(id) && id.size() < 19) return std::stoull(id);
  uint64_t n = 0;
  for (unsigned char ch : id) n = n * 31 + ch;
  return n;
}

// {"SUBID": list}: the shape of the address listings.
Reply ByServer(const SimBareMetal& s, json list) {
  return Reply::Json({{s.Text("SUBID"), std::move(list)}});
}

}  // namespace

void RegisterBareMetalRoutes(Router& router, AreaDeps d) {
  // Handlers below capture c by reference. It is bound to the catalog itself and not to the
  // parameter d, so it stays valid after this function returns, for as long as the catalog lives.
  const Catalog& c = d.catalog;
  router.Add("POST", "/v1/baremetal/create", Access::kApiKey,
             [d](const ApiRequest& r) { return Create(d, r); });
  router.Add("GET", "/v1/baremetal/list", Access::kApiKey,
             [d](const ApiRequest& r) { return List(d, r); });
  router.Add("POST", "/v1/baremetal/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SUBID");
    return d.store.Update([&](State& state) {
      // erase returns how many entries it removed, so lookup and removal are one step, and
      // destroying the same ID twice gets "Invalid server" the second time. A running install does
      // not prevent it.
      if (id == nullptr || state.baremetal.erase(*id) == 0) return InvalidServer();
      return Ok();
    });
  });

  AddPower(router, d, "/v1/baremetal/reboot", true);
  AddPower(router, d, "/v1/baremetal/halt", false);

  // Changes nothing in the record, so the server installs again with the system and application it
  // already has.
  AddInstall(router, d, "/v1/baremetal/reinstall",
             [](const ApiRequest&, SimBareMetal&) { return std::string(); });
  AddInstall(router, d, "/v1/baremetal/os_change",
             [&c](const ApiRequest& r, SimBareMetal& s) -> std::string {
               const json* os = Entry(c.os, Field(r, "OSID"));
               if (os == nullptr || !Installable(*os)) return "Invalid OSID";
               ApplyOs(s.record, *Field(r, "OSID"), *os);
               // A plain operating system carries no application; with the old APPID left in
               // place, get_app_info would go on describing it.
               s.record["APPID"] = "0";
               return "";
             });
  AddInstall(router, d, "/v1/baremetal/app_change",
             [&c](const ApiRequest& r, SimBareMetal& s) -> std::string {
               if (Entry(c.apps, Field(r, "APPID")) == nullptr) return "Invalid APPID";
               // Mirrors the rule of create, where an APPID goes only with the application
               // family's OSID, so the record holds a pair that create would accept.
               const std::string os_id = OsIdOfFamily(c, "application");
               ApplyOs(s.record, os_id, c.os.at(os_id));
               s.record["APPID"] = *Field(r, "APPID");
               return "";
             });
  router.Add("GET", "/v1/baremetal/os_change_list", Access::kApiKey, [d, &c](const ApiRequest& r) {
    // The list is the same for each server, but going through ReadMetal still refuses an unknown
    // SUBID. The filter is the test os_change applies, so the IDs offered are the ones it accepts.
    return ReadMetal(d, r, [&](const SimBareMetal&, int64_t) {
      json out = json::object();
      for (const auto& [id, os] : c.os.items()) {
        if (Installable(os)) out[id] = os;
      }
      return Reply::KeyedList(out);
    });
  });
  router.Add("GET", "/v1/baremetal/app_change_list", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return ReadMetal(d, r, [&](const SimBareMetal& s, int64_t) {
      json out = json::object();
      for (const auto& [id, app] : c.apps.items()) {
        // Leaves out the application the server already has: with 1, 2 and 3 in the catalog and 2
        // installed, the list holds 1 and 3.
        if (id != s.Text("APPID")) out[id] = app;
      }
      return Reply::KeyedList(out);
    });
  });
  router.Add("GET", "/v1/baremetal/get_app_info", Access::kApiKey, [d, &c](const ApiRequest& r) {
    return ReadMetal(d, r, [&](const SimBareMetal& s, int64_t) {
      // Stays empty when the server's APPID names no catalog entry; the reply then still has its
      // app_info field.
      std::string info;
      const std::string app_id = s.Text("APPID");
      if (const json* app = Entry(c.apps, &app_id)) {
        info = "Application: " + app->value("deploy_name", "") +
               "\nSign in with the server's default password.";
      }
      return Reply::Json({{"app_info", info}});
    });
  });

  AddSetter(router, d, "/v1/baremetal/label_set", "label");
  AddSetter(router, d, "/v1/baremetal/tag_set", "tag");
  router.Add("POST", "/v1/baremetal/set_user_data", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateMetal(d, r, [&](SimBareMetal& s, int64_t) {
      const std::string* data = Field(r, "userdata");
      if (data == nullptr) return Refuse("Missing field userdata");
      // The empty text passes this test, so sending an empty userdata clears what was stored. The
      // data is kept in its encoded form.
      if (!IsBase64(*data)) return Refuse("Invalid userdata: it must be base64");
      s.userdata = *data;
      return Ok();
    });
  });
  router.Add("GET", "/v1/baremetal/get_user_data", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadMetal(d, r, [](const SimBareMetal& s, int64_t) {
      return Reply::Json({{"userdata", s.userdata}});
    });
  });

  router.Add("POST", "/v1/baremetal/ipv6_enable", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateMetal(d, r, [&](SimBareMetal& s, int64_t) {
      // The field can be dereferenced because UpdateMetal has already refused a request without
      // SUBID.
      EnableBareMetalIpv6(s, Ordinal(*Field(r, "SUBID")));
      return Ok();
    });
  });
  router.Add("GET", "/v1/baremetal/list_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadMetal(d, r, [](const SimBareMetal& s, int64_t) { return ByServer(s, s.ipv4); });
  });
  router.Add("GET", "/v1/baremetal/list_ipv6", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadMetal(d, r, [](const SimBareMetal& s, int64_t) { return ByServer(s, s.ipv6); });
  });
  router.Add("GET", "/v1/baremetal/bandwidth", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadMetal(
        d, r, [](const SimBareMetal& s, int64_t now) { return Reply::Json(Bandwidth(s, now)); });
  });
}

}  // namespace nimbosim
