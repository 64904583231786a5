// One simulated firewall group: its record as the service lists it (without
// the counts, which follow from the rest of the state) and its inbound
// rules. Rule numbers are given per group, in one sequence for both address
// families, and never reused within the group, so that a group and a rule
// number name one rule.
//
// Thread safety: plain values and pure functions; the State functions run on
// a State the caller holds (under the store's lock).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "tfsdk/result.h"

namespace nimbosim {

struct State;

// The most rules a group holds ("max_rule_count").
inline constexpr int64_t kMaxFirewallRules = 50;

struct SimFirewallGroup {
  // "FIREWALLGROUPID", "description", "date_created", "date_modified".
  nlohmann::json record = nlohmann::json::object();
  // Rule number -> rule record: "rulenumber" (number), "action", "protocol",
  // "port", "ip_type", "subnet", "subnet_size" (number), "notes".
  std::map<int64_t, nlohmann::json> rules;
  int64_t last_rule = 0;  // the number given last
};

nlohmann::json FirewallGroupToJson(const SimFirewallGroup& group);
// Refuses entries without a record or with rules of the wrong kind.
tfsdk::Result<SimFirewallGroup> FirewallGroupFromJson(const nlohmann::json& json);
// Every group of the state file, by ID; null gives none.
nlohmann::json FirewallGroupsToJson(const std::map<std::string, SimFirewallGroup>& groups);
tfsdk::Result<std::map<std::string, SimFirewallGroup>> FirewallGroupsFromJson(
    const nlohmann::json& json);

// The group record with its counts: "instance_count" (servers attached),
// "rule_count" and "max_rule_count".
nlohmann::json ListedFirewallGroup(const State& state, const SimFirewallGroup& group);

// What a server's "FIREWALLGROUPID" may be set to: "" and "0" (no group)
// or a group that exists. Returns "" or the reason for refusing.
std::string CheckServerFirewallGroup(const State& state, const std::string& group_id);

// The text every firewall path answers for a group it does not know.
inline constexpr const char* kFirewallGroupNotFound = "Firewall group not found";

// The rule a "/v1/firewall/rule_create" form describes, or the reason for
// refusing it in `error`. The subnet is stored as its network (host bits
// cleared); a port range "from:to" is listed as "from - to".
struct RuleFields {
  std::string protocol, port, ip_type, subnet, subnet_size, notes;
  bool has_port = false;
};
nlohmann::json NewFirewallRule(const RuleFields& fields, int64_t number, std::string& error);

}  // namespace nimbosim
