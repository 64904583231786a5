#include "nimbokit/not_found.h"
#include "nimbokit/firewall_rule.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/lenient.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

constexpr std::string_view kRuleList = "/v1/firewall/rule_list";

// Shared by both listing calls so that their filters stay the same; ip_type goes through
// unchecked.
Values ListQuery(const std::string& group_id, const std::string& ip_type) {
  Values query;
  query.Add("FIREWALLGROUPID", group_id);
  query.Add("direction", "in");
  query.Add("ip_type", ip_type);
  return query;
}

}  // namespace

tfsdk::Error FirewallRule::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  int64_t prefix_length = 0;
  std::string address;
  r.LenientInt("rulenumber", RuleNumber);
  r.Text("action", Action);
  r.Text("protocol", Protocol);
  r.Text("port", Port);
  r.Text("notes", Notes);
  r.LenientInt("subnet_size", prefix_length);
  r.Text("subnet", address);
  // One check covers all the reads above, so the two locals are combined only after every key was
  // read acceptably.
  if (!r.ok()) return r.error();

  // Without this return the text would be "/0", which ParseCIDR refuses, and a rule with no subnet
  // would fail to decode.
  if (address.empty()) return {};
  tfsdk::Result<CIDR> cidr = ParseCIDR(address + "/" + std::to_string(prefix_length));
  if (!cidr) return tfsdk::Error::New("an issue has occurred while parsing subnet");
  Network = cidr->Net;
  return {};
}

tfsdk::Result<Values> CreateFirewallRuleForm(const std::string& group_id,
                                             const std::string& protocol, const std::string& port,
                                             const std::string& network, const std::string& notes) {
  tfsdk::Result<CIDR> cidr = ParseCIDR(network);
  if (!cidr) return cidr.error();
  Values form;
  form.Add("FIREWALLGROUPID", group_id);
  form.Add("direction", "in");
  form.Add("protocol", protocol);
  form.Add("subnet", cidr->IP);
  form.Add("subnet_size", std::to_string(cidr->Net.Bits));
  form.Add("ip_type", cidr->Net.V4 ? "v4" : "v6");
  if (!port.empty()) form.Add("port", port);
  if (!notes.empty()) form.Add("notes", notes);
  return form;
}

tfsdk::Result<FirewallRule> FireWallRuleServiceHandler::Create(
    const Context& ctx, const std::string& group_id, const std::string& protocol,
    const std::string& port, const std::string& network, const std::string& notes) const {
  auto form = CreateFirewallRuleForm(group_id, protocol, port, network, notes);
  if (!form) return form.error();
  return CreateRecord(*client, ctx, "/v1/firewall/rule_create", *form, "rulenumber",
                      &FirewallRule::RuleNumber);
}

tfsdk::Error FireWallRuleServiceHandler::Delete(const Context& ctx, const std::string& group_id,
                                                const std::string& rule_number) const {
  Values form;
  form.Add("FIREWALLGROUPID", group_id);
  form.Add("rulenumber", rule_number);
  return ops::Change(*client, ctx, "/v1/firewall/rule_delete", form);
}

tfsdk::Result<std::vector<FirewallRule>> FireWallRuleServiceHandler::ListByIPType(
    const Context& ctx, const std::string& group_id, const std::string& ip_type) const {
  return MarkNotFound(
      ops::GetKeyedList<FirewallRule>(*client, ctx, kRuleList, ListQuery(group_id, ip_type)),
      "not found", Wording::kContains);
}

tfsdk::Result<std::vector<FirewallRule>> FireWallRuleServiceHandler::List(
    const Context& ctx, const std::string& group_id) const {
  // Both replies go into one mapping, which merges members by name.
  json::Keyed<FirewallRule> merged;
  for (const char* ip_type : {"v4", "v6"}) {
    tfsdk::Result<tfsdk::http::Request> request = client->NewRequest(ctx, "GET", kRuleList);
    if (!request) return request.error();
    if (auto err = AddQuery(*request, ListQuery(group_id, ip_type))) return err;
    if (auto err = client->DoWithContext(ctx, *request, &merged)) return err;
  }
  // The move picks the overload of Values that moves records out instead of copying them. With v4
  // keys 1, 2 and v6 keys 2, 3 the result is 1, 2, 3, where 2 is the v6 record in its old place.
  return std::move(merged).Values();
}

}  // namespace nimbokit
