// The `nimbo_firewall_rule` resource: one inbound rule of a firewall group.
//
// Every attribute forces replacement, so there is no update. Create checks
// the configuration (network in CIDR notation, protocol in lower case, a
// port for "tcp" and "udp") before any request, sends the network with its
// host bits cleared, keeps the rule number as the ID and reads the rule
// back; the same checks run at validation on the values known then. Read
// finds the rule among its group's rules of its address family (ip_type)
// and drops it from state when it is no longer listed, or when the service
// answers "not found" for its group (as the group's read does); delete
// removes it.
//
// Import takes "GROUP_ID:RULE_NUMBER": the read finds the rule's address
// family in the group's listings and keeps the rule number as the ID. A
// bare rule number names no group, so its read lists an empty group.
//
// What read writes: protocol, notes, from_port/to_port (splitFirewallRule
// of the listed port text) and ip_type. A rule of a protocol other than
// "tcp" and "udp" is sent no port and listed with none: its stored ports
// stay as configured (and an import adopts the configured ones), so that
// ports written for an "icmp" rule plan no replacement. The network is written as the
// listed network, except that a stored text that denotes the same network
// (10.0.0.5/24 for 10.0.0.0/24, an IPv6 address in another spelling) is
// kept, so that a configuration with host bits set plans no replacement.
// A listed rule without a network keeps the stored network and takes
// ip_type from the listing it was found in.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboFirewallRule();

// The port text of a listed rule as (first port, last port): "" and "-"
// (white space around ignored) give (0, 0); "22" gives (22, 0); "8000-9000"
// and "8000 - 9000" give (8000, 9000); three or more pieces give (0, 0). A
// piece that is no decimal integer (an optional sign allowed) fails with
// the number-parsing error.
Result<std::pair<int64_t, int64_t>> splitFirewallRule(const std::string& port);

// What a create request sends, settled from the planned attributes: the
// network as canonical CIDR text with the host bits cleared, the port text
// ("from:to", "from", or "" for protocols other than tcp and udp) and the
// address family. Fails, before anything is sent, with the first of the
// configuration errors (network, protocol, port).
struct FirewallRuleCreateRequest {
  std::string GroupID;
  std::string Protocol;
  std::string Port;
  std::string Network;
  std::string Notes;
  std::string IPType;  // "v4" or "v6"
};
Result<FirewallRuleCreateRequest> firewallRuleCreateRequest(const ResourceData& d);

// The same checks at validation, each on its attribute; values known only
// at apply are skipped.
std::vector<tfsdk::schema::ConfigError> validateFirewallRuleConfig(const ResourceData& c);

// An import ID "GROUP_ID:RULE_NUMBER" split in two; false for any other
// text (a bare rule number included).
bool splitFirewallRuleImportID(const std::string& id, std::string& group_id,
                               std::string& rule_number);

}  // namespace nimbo
