/*
 * Creates, reads and deletes one firewall rule; there is no update, as a change to any input
 * replaces the rule. Create turns the configuration into a request through
 * firewallRuleCreateRequest, whose checks are shared with validation, then stores the rule number
 * and address family. Read needs the group and that family to list the rules, and picks its own by
 * number; for an import ID it first tries both families to learn them. Network and ports are then
 * compared with state so that a mere difference in spelling does not plan a replacement.
 */
#include "nimbo/resource_nimbo_firewall_rule.h"

#include <optional>

#include "nimbo/cidr_text.h"
#include "nimbo/created_read.h"
#include "nimbo/lowercase.h"
#include "nimbo/resource_support.h"
#include "nimbokit/ipnet.h"
#include "nimbokit/lenient.h"
#include "tfsdk/quote.h"
#include "tfsdk/utf8.h"

namespace nimbo {
namespace {

using tfsdk::schema::ConfigError;

// The code points are those with the Unicode White_Space property, among them the no-break space
// U+00A0. The zero width space U+200B is not one of them and is not trimmed.
bool isUnicodeSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// `text` without white space at either end.
std::string_view trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t cp = 0;
    const size_t length = tfsdk::DecodeUTF8(text, begin, cp);
    // A length of 0 has to end the scan, since adding it to `begin` would make no progress.
    if (length == 0 || !isUnicodeSpace(cp)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = end - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 singles out. For "80"
    // followed by U+00A0 the bytes are 38 30 C2 A0: `start` steps from A0 back to C2, the two
    // bytes decode as one space, and `end` moves from 4 to 2.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    uint32_t cp = 0;
    const size_t length = tfsdk::DecodeUTF8(text, start, cp);
    // The decoded length must cover exactly the bytes stepped over. Otherwise the tail is not one
    // whole character, and it is left in the text.
    if (length != end - start || !isUnicodeSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool isTcpOrUdp(const std::string& protocol) {
  return protocol == "tcp" || protocol == "udp";
}

// The checks that need no request, in the order create runs them. Each
// returns the message, or nothing.
std::optional<std::string> networkError(const std::string& network) {
  auto cidr = nimbokit::ParseCIDR(network);
  if (cidr.ok()) return std::nullopt;
  return "Error parsing " + tfsdk::Quote("cidr_block") +
         " for firewall rule: " + cidr.error().message();
}

std::optional<std::string> protocolError(const std::string& protocol) {
  if (isAllLowerCase(protocol)) return std::nullopt;
  return tfsdk::Quote(protocol) + " is required to be all lowercase";
}

// Only the first port is demanded, so a tcp rule with `to_port` alone still gets the message,
// while an icmp rule passes without ports.
std::optional<std::string> portError(const std::string& protocol, bool from_port_set) {
  if (!isTcpOrUdp(protocol) || from_port_set) return std::nullopt;
  return tfsdk::Quote(protocol) +
         " requires at requires at least from_port or from_port and to_port";
}

// Goes by the second member of GetOk, for which a port of 0 counts as not set.
bool isSet(const ResourceData& d, const std::string& key) {
  return d.GetOk(key).second;
}

// Declared ahead because create passes it to readAfterCreate.
Error resourceNimboFirewallRuleRead(ResourceData& d, const Meta& meta);

Error resourceNimboFirewallRuleCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Creating new firewall rule");
  // The request is built and checked in full before the service is called, so a bad network,
  // protocol or port creates nothing.
  auto request = firewallRuleCreateRequest(d);
  if (!request.ok()) return request.error();

  auto rule = (*client)->FirewallRule->Create(callContext(d), request->GroupID, request->Protocol,
                                              request->Port, request->Network, request->Notes);
  if (!rule.ok()) return rule.error().Prefixed("Err creating firewall group : ");
  d.SetId(std::to_string(rule->RuleNumber));
  // The read that follows lists rules by `ip_type`, and a new resource has no value for it yet, so
  // it is set from the request first.
  if (auto err = d.Set("ip_type", request->IPType)) return err;
  return readAfterCreate(d, meta, resourceNimboFirewallRuleRead, "firewall rule");
}

// The pointer refers to an element of `rules`, which the caller must keep alive and unchanged
// while using it.
const nimbokit::FirewallRule* findRule(const std::vector<nimbokit::FirewallRule>& rules,
                                       const std::string& id) {
  for (const auto& rule : rules) {
    if (std::to_string(rule.RuleNumber) == id) return &rule;
  }
  return nullptr;
}

// An import by "GROUP_ID:RULE_NUMBER": looks for the rule among the group's
// v4 rules, then its v6 rules, and settles the ID, the group and ip_type.
// Returns the rules of the family it was found in (none when it was not).
tfsdk::Result<std::vector<nimbokit::FirewallRule>> resolveImport(ResourceData& d,
                                                                 const nimbokit::Client& api,
                                                                 const std::string& group_id,
                                                                 const std::string& number) {
  for (const char* ip_type : {"v4", "v6"}) {
    auto rules = api.FirewallRule->ListByIPType(callContext(d), group_id, ip_type);
    if (!rules.ok())
      return rules.error().Prefixed("Error getting firewall rule " + group_id + ": ");
    // A family without the number is passed over and the next is tried. Nothing is stored until a
    // match is found, so a miss under v4 leaves no "v4" behind in `ip_type`.
    if (findRule(*rules, number) == nullptr) continue;
    d.SetId(number);
    if (auto err = d.SetAll({{"firewall_group_id", group_id}, {"ip_type", std::string(ip_type)}})) {
      return err;
    }
    return std::move(*rules);
  }
  // Even without a match the ID is cut down to the bare number. The empty list then makes the read
  // treat the rule as gone by its usual path.
  d.SetId(number);
  return std::vector<nimbokit::FirewallRule>();
}

// The listed network, or the stored text when it denotes the same network.
std::string networkText(const ResourceData& d, const nimbokit::IPNet& listed) {
  const std::string stored = d.GetString("network");
  auto cidr = nimbokit::ParseCIDR(stored);
  if (cidr.ok() && cidr->Net == listed) return stored;
  return listed.String();
}

Error resourceNimboFirewallRuleRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  std::vector<nimbokit::FirewallRule> rules;
  std::string group_id, number;
  // A plain rule number has no colon and takes the other branch, where group and family come from
  // state. After either branch d.Id() is the bare number and `rules` holds one family's list.
  if (splitFirewallRuleImportID(d.Id(), group_id, number)) {
    auto found = resolveImport(d, **client, group_id, number);
    if (!found.ok()) return found.error();
    rules = std::move(*found);
  } else {
    group_id = d.GetString("firewall_group_id");
    auto listed =
        (*client)->FirewallRule->ListByIPType(callContext(d), group_id, d.GetString("ip_type"));
    if (!listed.ok()) {
      // A rule goes with its group: the group read drops a group on the
      // same answer, and both are then planned again.
      if (!group_id.empty() && listed.error().Is(ErrorKind::kNotFound)) {
        forgetGone(d, "Removing firewall rule (" + d.Id() + ") because its firewall group (" +
                          group_id + ") is gone");
        return {};
      }
      return listed.error().Prefixed("Error getting firewall rule " + group_id + ": ");
    }
    rules = std::move(*listed);
  }

  const nimbokit::FirewallRule* rule = findRule(rules, d.Id());
  if (rule == nullptr) {
    forgetGone(d, "Removing firewall rule (" + d.Id() + ") because it is gone");
    return {};
  }
  if (auto err = d.Set("protocol", rule->Protocol)) return err;
  if (rule->Network) {
    if (auto err = d.SetAll({
            {"network", networkText(d, *rule->Network)},
            {"ip_type", std::string(rule->Network->V4 ? "v4" : "v6")},
        })) {
      return err;
    }
  } else {
    // Nothing to compare with: the stored network stands, and the family
    // is the one the rule was listed under.
    tfsdk::Log("[WARN] Firewall rule (" + d.Id() + ") is listed without a network; " +
               "keeping the network in state");
  }
  if (auto err = d.Set("notes", rule->Notes)) return err;

  auto ports = splitFirewallRule(rule->Port);
  if (!ports.ok()) {
    return ports.error().Prefixed("Error parsing port range for firewall rule (" + d.Id() + "): ");
  }
  // Only tcp and udp rules carry ports: any other rule is sent none and
  // listed with none, and ports configured for it stand as they are (read
  // as 0 they would plan a replacement every time).
  if (!isTcpOrUdp(rule->Protocol) && ports->first == 0 && ports->second == 0) return {};
  return d.SetAll({{"from_port", ports->first}, {"to_port", ports->second}});
}

// Rule numbers count within a group, so the service needs the group ID as well as the number.
Error resourceNimboFirewallRuleDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Delete firewall rule : " + d.Id());
  if (auto err = (*client)->FirewallRule->Delete(callContext(d), d.GetString("firewall_group_id"),
                                                 d.Id())) {
    return err.Prefixed("Error destroying firewall rule " + d.Id() + ": ");
  }
  return {};
}

}  // namespace

// "80" gives {80, 0}, "80 - 90" gives {80, 90}, and an empty text or a lone dash gives {0, 0}.
// Three or more pieces, as in "1-2-3", also give {0, 0}, whereas a piece that ParseInt refuses is
// an error.
tfsdk::Result<std::pair<int64_t, int64_t>> splitFirewallRule(const std::string& port) {
  if (port.empty() || trimSpace(port) == "-") return std::pair<int64_t, int64_t>{0, 0};
  std::vector<std::string_view> pieces;
  std::string_view rest = port;
  for (size_t dash; (dash = rest.find('-')) != std::string_view::npos;) {
    pieces.push_back(rest.substr(0, dash));
    rest.remove_prefix(dash + 1);
  }
  // What follows the last dash, or the whole text when there is none, is still in `rest`, so there
  // is at least one piece.
  pieces.push_back(rest);
  if (pieces.size() > 2) return std::pair<int64_t, int64_t>{0, 0};

  // The second number stays 0 for a single port, matching how an unset `to_port` is treated.
  int64_t numbers[2] = {0, 0};
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto n = nimbokit::lenient::ParseInt(trimSpace(pieces[i]));
    if (!n.ok()) return n.error();
    numbers[i] = *n;
  }
  return std::pair<int64_t, int64_t>{numbers[0], numbers[1]};
}

tfsdk::Result<FirewallRuleCreateRequest> firewallRuleCreateRequest(const ResourceData& d) {
  FirewallRuleCreateRequest r;
  const std::string network = d.GetString("network");
  if (auto message = networkError(network)) return Error::InvalidInput(*message);
  const nimbokit::IPNet net = nimbokit::ParseCIDR(network)->Net;
  r.Network = net.String();
  r.IPType = net.V4 ? "v4" : "v6";

  r.GroupID = d.GetString("firewall_group_id");
  r.Protocol = d.GetString("protocol");
  r.Notes = d.GetString("notes");
  const bool from_set = isSet(d, "from_port");
  const bool to_set = isSet(d, "to_port");
  if (auto message = protocolError(r.Protocol)) return Error::InvalidInput(*message);
  if (auto message = portError(r.Protocol, from_set)) return Error::InvalidInput(*message);
  if (isTcpOrUdp(r.Protocol)) {
    const std::string from = std::to_string(d.GetInt("from_port"));
    // Ports 80 and 90 are sent as "80:90", and 80 alone as "80". The listing is split at a dash
    // instead, so this text is not the input form of splitFirewallRule.
    r.Port = to_set ? from + ":" + std::to_string(d.GetInt("to_port")) : from;
  }
  return r;
}

// Collects the errors it finds, where create stops at the first. An unknown value is passed over,
// and an unknown protocol ends the check because the port rule depends on it.
std::vector<ConfigError> validateFirewallRuleConfig(const ResourceData& c) {
  std::vector<ConfigError> errors;
  if (c.IsKnown("network")) {
    if (auto message = networkError(c.GetString("network")))
      errors.push_back({"network", *message});
  }
  if (!c.IsKnown("protocol")) return errors;
  const std::string protocol = c.GetString("protocol");
  if (auto message = protocolError(protocol)) errors.push_back({"protocol", *message});
  if (c.IsKnown("from_port")) {
    if (auto message = portError(protocol, isSet(c, "from_port"))) {
      errors.push_back({"from_port", *message});
    }
  }
  return errors;
}

// The outputs are written only on success. A false result is no error for the read, which then
// takes the ID as a plain rule number.
bool splitFirewallRuleImportID(const std::string& id, std::string& group_id,
                               std::string& rule_number) {
  const size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string number = id.substr(colon + 1);
  // Eighteen digits at most keep the number within int64_t, whose largest value has nineteen.
  if (number.empty() || number.size() > 18 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  group_id = id.substr(0, colon);
  rule_number = number;
  return true;
}

// No update callback is given, so an input added here must carry ForceNew like the others.
Resource resourceNimboFirewallRule() {
  return Resource{
      .Schema =
          {
              {"firewall_group_id",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "ID of the group that holds the rule. A change replaces the rule."}},
              {"protocol",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "The protocol, all in lower case: `icmp`, `tcp`, `udp` or `gre`. "
                               "A change replaces the rule."}},
              {"network",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description =
                    "Source network in CIDR notation (an IPv4 or IPv6 address, `/`, a prefix "
                    "length); the service is sent its network address (`10.0.0.5/24` admits "
                    "`10.0.0.0/24`) and the text as written is kept while the service lists that "
                    "network. A change replaces the rule."}},
              {"from_port",
               {.Type = ValueType::kInt,
                .Optional = true,
                .ForceNew = true,
                .Description = "The port, or the first port of a range; needed for `tcp` and "
                               "`udp` (0 counts as not set). Other protocols carry no ports: a "
                               "value is kept in state but not sent. A change replaces the rule."}},
              {"to_port",
               {.Type = ValueType::kInt,
                .Optional = true,
                .ForceNew = true,
                .Description = "The last port of a range (sent as `from_port:to_port`); 0 or "
                               "unset for a single port. A change replaces the rule."}},
              {"notes",
               {.Type = ValueType::kString,
                .Optional = true,
                .ForceNew = true,
                .Description = "Free text. A change replaces the rule."}},
              {"ip_type",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "`v4` or `v6`, the address family of `network`."}},
          },
      .Create = resourceNimboFirewallRuleCreate,
      .Read = resourceNimboFirewallRuleRead,
      .Delete = resourceNimboFirewallRuleDelete,
      .Importer = true,
      // An imported rule of a protocol without ports has none to read: the
      // configured ones are adopted rather than planned as a replacement.
      .UnreadInputs = {"from_port", "to_port"},
      // An import reads the network the service lists; a configuration that
      // writes the same network with host bits keeps its text.
      .ImportEquivalents = {sameNetworkInput("network")},
      .ValidateResource = validateFirewallRuleConfig,
      .Description = "One inbound rule of a firewall group",
      .IdDescription = "The rule's number in its group, in decimal.",
  };
}

}  // namespace nimbo
