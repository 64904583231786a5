/*
 * Models a bare-metal server whose install status is worked out from stored timestamps on each
 * read. BeginBareMetalInstall stamps the start and pace, BareMetalInstalled compares them with the
 * caller's clock, and BareMetalWireRecord adds the resulting status to a copy of the record. The
 * JSON functions save the same fields and check them again on loading. Times and pace share one
 * unit, milliseconds.
 */
#include "sim/bare_metal_model.h"

#include <cstdio>

namespace nimbosim {

using nlohmann::json;

std::string SimBareMetal::Text(const char* key) const {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool BareMetalInstalled(const SimBareMetal& server, int64_t now_ms) {
  const int64_t elapsed = now_ms - server.install_started_ms;
  // A clock that went backwards (a restart after "/sim/clock" moved it
  // forward) must not hold the server back: a finished install stays done.
  if (server.pace_ms <= 0 || elapsed < 0) return true;
  // With a start of 10000 and a pace of 1000, the server is pending at 14999 and installed at
  // 15000.
  return elapsed >= kBareMetalInstallSteps * server.pace_ms;
}

void BeginBareMetalInstall(SimBareMetal& server, int64_t now_ms, int64_t pace_ms) {
  server.install_started_ms = now_ms;
  server.pace_ms = pace_ms;
  server.power_on = true;
}

json BareMetalWireRecord(const SimBareMetal& server, int64_t now_ms) {
  json record = server.record;
  // Set on the copy, so the stored record is not changed and any status it carries is overridden.
  record["status"] = BareMetalInstalled(server, now_ms) ? "active" : "pending";
  return record;
}

void EnableBareMetalIpv6(SimBareMetal& server, uint64_t n) {
  // A second call keeps the existing network and ignores n.
  if (!server.ipv6.empty()) return;
  // Bare-metal networks sit in the upper half of the third group, apart from
  // the instances' networks.
  char network[40];
  // The third group runs from 8000 to fffe: n = 0 gives "2001:db8:8000::", and n = 0x7fff wraps
  // round to the same network.
  std::snprintf(network, sizeof network,
                "2001:db8:%x::", 0x8000u + static_cast<unsigned>(n % 0x7fff));
  const std::string main_ip = std::string(network) + "100";
  // The record holds the network size as text, the address list below as a number; both must name
  // the same network and main address.
  server.record["v6_networks"] =
      json::array({{{"v6_network", network}, {"v6_main_ip", main_ip}, {"v6_network_size", "64"}}});
  server.ipv6.push_back(
      {{"ip", main_ip}, {"network", network}, {"network_size", 64}, {"type", "main_ip"}});
}

json BareMetalToJson(const SimBareMetal& s) {
  return {
      {"record", s.record},
      {"created_ms", s.created_ms},
      {"install_started_ms", s.install_started_ms},
      {"pace_ms", s.pace_ms},
      {"power_on", s.power_on},
      {"ipv4", s.ipv4},
      {"ipv6", s.ipv6},
      {"userdata", s.userdata},
      {"hostname", s.hostname},
  };
}

tfsdk::Result<SimBareMetal> BareMetalFromJson(const json& j) {
  // The state file may have been edited by hand: check every kind here so
  // that handlers can rely on them.
  try {
    // contains must come before the indexing, because operator[] on a const object requires the
    // key to exist.
    if (!j.is_object() || !j.contains("record") || !j["record"].is_object()) {
      return tfsdk::Error::New("a bare-metal entry needs a \"record\" object");
    }
    SimBareMetal s;
    s.record = j["record"];
    // value falls back to the default only for a missing key; a kind that cannot be converted
    // throws and becomes the error returned below.
    s.created_ms = j.value("created_ms", int64_t{0});
    s.install_started_ms = j.value("install_started_ms", int64_t{0});
    s.pace_ms = j.value("pace_ms", int64_t{0});
    s.power_on = j.value("power_on", true);
    s.ipv4 = j.value("ipv4", json::array());
    s.ipv6 = j.value("ipv6", json::array());
    // With a json default, value accepts every kind, so the arrays need this explicit check.
    if (!s.ipv4.is_array() || !s.ipv6.is_array()) {
      return tfsdk::Error::New("ipv4 and ipv6 must be arrays");
    }
    for (const json* list : {&s.ipv4, &s.ipv6}) {
      for (const json& address : *list) {
        // A missing "ip" yields null, which fails the string test like any other wrong kind.
        if (!address.is_object() || !address.value("ip", json()).is_string()) {
          return tfsdk::Error::New("every address needs an \"ip\" string");
        }
      }
    }
    s.userdata = j.value("userdata", "");
    s.hostname = j.value("hostname", "");
    return s;
  } catch (const json::exception& e) {
    return tfsdk::Error::New(std::string("bad bare-metal entry: ") + e.what());
  }
}

json BareMetalsToJson(const std::map<std::string, SimBareMetal>& servers) {
  // Starts as an object so that an empty map is saved as "{}" and not null.
  json out = json::object();
  for (const auto& [id, server] : servers) out[id] = BareMetalToJson(server);
  return out;
}

tfsdk::Result<std::map<std::string, SimBareMetal>> BareMetalsFromJson(const json& j) {
  std::map<std::string, SimBareMetal> servers;
  // Null stands for no servers rather than an error.
  if (j.is_null()) return servers;
  if (!j.is_object()) return tfsdk::Error::New("baremetal must be an object");
  for (const auto& [id, entry] : j.items()) {
    auto server = BareMetalFromJson(entry);
    // One bad entry fails the whole load, and its ID is put in the message; no partial map is
    // returned.
    if (!server)
      return tfsdk::Error::New("baremetal entry " + id + ": " + server.error().message());
    servers[id] = std::move(*server);
  }
  return servers;
}

}  // namespace nimbosim
