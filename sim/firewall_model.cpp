/*
 * Converts firewall groups to and from JSON, computes the counts shown in listings, and builds new
 * rules from client fields. NewFirewallRule checks the fields in turn, using NetworkAddress for
 * the subnet and ListedPort for the port, and returns a finished record without storing it in a
 * group. The readers stop at the first malformed entry and return an error instead of a partial
 * result.
 */
#include "sim/firewall_model.h"

#include <arpa/inet.h>

#include <set>

#include "sim/route_helpers.h"
#include "sim/store.h"

namespace nimbosim {
namespace {

using nlohmann::json;

const std::set<std::string> kProtocols = {"icmp", "tcp", "udp", "gre"};

// A decimal port from 1 to 65535, or 0 when the text is not one.
int PortNumber(const std::string& text) {
  // The limit of five characters keeps std::stoi from overflowing; 99999 still gets through and is
  // caught by the range check.
  if (text.empty() || text.size() > 5 || !IsDecimal(text)) return 0;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535 ? port : 0;
}

// "22" stays "22"; "8000:9000" becomes "8000 - 9000"; "" when refused.
std::string ListedPort(const std::string& port) {
  const size_t colon = port.find(':');
  // A single port keeps its spelling, while a range is rebuilt from numbers: "080:90" becomes "80
  // - 90". Equal ends are allowed; "90:80" is refused.
  if (colon == std::string::npos) return PortNumber(port) ? port : "";
  const int from = PortNumber(port.substr(0, colon));
  const int to = PortNumber(port.substr(colon + 1));
  if (from == 0 || to == 0 || to < from) return "";
  return std::to_string(from) + " - " + std::to_string(to);
}

// The network of `address`/`size` as canonical text, or "" when either is
// not valid for the family.
std::string NetworkAddress(const std::string& ip_type, const std::string& address,
                           const std::string& size_text, int& size) {
  // Anything other than "v4" counts as IPv6 here, so the caller must check ip_type first. The size
  // result means something only when the returned text is not empty.
  const bool v4 = ip_type == "v4";
  const int family = v4 ? AF_INET : AF_INET6;
  const int max_bits = v4 ? 32 : 128;
  if (size_text.empty() || size_text.size() > 3 || !IsDecimal(size_text)) return "";
  size = std::stoi(size_text);
  if (size > max_bits) return "";
  unsigned char bytes[16] = {};
  if (inet_pton(family, address.c_str(), bytes) != 1) return "";
  for (int i = 0; i < max_bits / 8; ++i) {
    const int keep = size - i * 8;
    if (keep <= 0) {
      bytes[i] = 0;
    } else if (keep < 8) {
      bytes[i] &= static_cast<unsigned char>(0xFF << (8 - keep));
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, bytes, text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace

json FirewallGroupToJson(const SimFirewallGroup& group) {
  json rules = json::array();
  // The map keys are left out because the reader takes them from each rule's "rulenumber".
  for (const auto& [number, rule] : group.rules) rules.push_back(rule);
  return {{"record", group.record}, {"rules", std::move(rules)}, {"last_rule", group.last_rule}};
}

tfsdk::Result<SimFirewallGroup> FirewallGroupFromJson(const json& j) {
  if (!j.is_object() || !j.contains("record") || !j["record"].is_object()) {
    return tfsdk::Error::New("a firewall group entry needs a \"record\" object");
  }
  SimFirewallGroup group;
  group.record = j["record"];
  // Asking for a json value, not an integer, lets a wrong kind reach the check below; an integer
  // default would make value() throw.
  const json last = j.value("last_rule", json(0));
  if (!last.is_number_integer()) return tfsdk::Error::New("last_rule must be a whole number");
  group.last_rule = last.get<int64_t>();
  const json rules = j.value("rules", json::array());
  if (!rules.is_array()) return tfsdk::Error::New("rules must be an array");
  for (const json& rule : rules) {
    if (!rule.is_object() || !rule.contains("rulenumber") ||
        !rule["rulenumber"].is_number_integer()) {
      return tfsdk::Error::New("each rule needs a whole \"rulenumber\"");
    }
    const int64_t number = rule["rulenumber"].get<int64_t>();
    // When two rules carry the same number, the later one replaces the earlier.
    group.rules[number] = rule;
    // last_rule is only ever raised to cover the rules present. With rules 1 and 3, a stored 0
    // becomes 3, but a stored 5 stays 5.
    if (number > group.last_rule) group.last_rule = number;
  }
  return group;
}

json FirewallGroupsToJson(const std::map<std::string, SimFirewallGroup>& groups) {
  json out = json::object();
  for (const auto& [id, group] : groups) out[id] = FirewallGroupToJson(group);
  return out;
}

tfsdk::Result<std::map<std::string, SimFirewallGroup>> FirewallGroupsFromJson(const json& j) {
  std::map<std::string, SimFirewallGroup> groups;
  if (j.is_null()) return groups;
  if (!j.is_object()) return tfsdk::Error::New("firewall_groups must be an object");
  for (const auto& [id, entry] : j.items()) {
    auto group = FirewallGroupFromJson(entry);
    if (!group) {
      return tfsdk::Error::New("firewall_groups entry " + id + ": " + group.error().message());
    }
    groups[id] = std::move(*group);
  }
  return groups;
}

// The counts are worked out afresh on each call and written into a copy, so the stored record is
// not changed. Counting instances walks over every server.
json ListedFirewallGroup(const State& state, const SimFirewallGroup& group) {
  const std::string id = group.record.value("FIREWALLGROUPID", "");
  int64_t instances = 0;
  for (const auto& [server_id, server] : state.servers) {
    if (server.Text("FIREWALLGROUPID") == id) ++instances;
  }
  json listed = group.record;
  listed["instance_count"] = instances;
  listed["rule_count"] = static_cast<int64_t>(group.rules.size());
  listed["max_rule_count"] = kMaxFirewallRules;
  return listed;
}

std::string CheckServerFirewallGroup(const State& state, const std::string& group_id) {
  // Both "" and "0" mean that the server has no group, so no lookup is made.
  if (group_id.empty() || group_id == "0") return "";
  return state.firewall_groups.count(group_id) != 0 ? "" : kFirewallGroupNotFound;
}

// On refusal this sets the error and returns a null json. On success it leaves the error
// untouched, so the caller should pass in an empty string.
json NewFirewallRule(const RuleFields& f, int64_t number, std::string& error) {
  if (f.ip_type != "v4" && f.ip_type != "v6") {
    error = "Invalid ip_type: use v4 or v6";
    return {};
  }
  if (kProtocols.count(f.protocol) == 0) {
    error = "Invalid protocol: use icmp, tcp, udp or gre";
    return {};
  }
  int size = 0;
  const std::string subnet = NetworkAddress(f.ip_type, f.subnet, f.subnet_size, size);
  if (subnet.empty()) {
    error = "Invalid subnet or subnet_size for ip_type " + f.ip_type;
    return {};
  }
  std::string port;
  if (f.protocol == "tcp" || f.protocol == "udp") {
    port = ListedPort(f.port);
    if (port.empty()) {
      error = "Invalid port: a " + f.protocol + " rule needs a port (1-65535) or a range from:to";
      return {};
    }
  } else if (f.has_port) {
    error = "Invalid port: only tcp and udp rules have ports";
    return {};
  }
  return {{"rulenumber", number}, {"action", "accept"},   {"protocol", f.protocol},
          {"port", port},         {"ip_type", f.ip_type}, {"subnet", subnet},
          {"subnet_size", size},  {"notes", f.notes}};
}

}  // namespace nimbosim
