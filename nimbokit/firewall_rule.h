// Inbound rules of firewall groups: create, list (per address family or
// both) and delete. A rule is named by its group and its rule number.
//
// Every operation but List sends exactly one request through the Client's
// pipeline (nimbokit.h); errors come back unchanged, apart from Create,
// which first refuses a network that is not CIDR text.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/ipnet.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: "rulenumber" and "subnet_size" count as 0 when
// they do not parse; "subnet" and "subnet_size" together give Network,
// which stays absent when the subnet is empty or missing.
struct FirewallRule {
  int64_t RuleNumber = 0;
  std::string Action;
  std::string Protocol;
  std::string Port;
  std::optional<IPNet> Network;
  std::string Notes;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

// The form of a create request: "FIREWALLGROUPID", "direction" "in",
// "protocol", "subnet" (the address as written before the "/", canonical,
// not masked), "subnet_size", "ip_type" ("v4" or "v6" after the network),
// and "port" and "notes" only when not empty. Fails, with the parse error,
// when `network` is not CIDR text.
tfsdk::Result<Values> CreateFirewallRuleForm(const std::string& group_id,
                                             const std::string& protocol, const std::string& port,
                                             const std::string& network, const std::string& notes);

class FireWallRuleService {
 public:
  virtual ~FireWallRuleService() = default;

  // POST "/v1/firewall/rule_create" with CreateFirewallRuleForm; nothing is
  // sent when the network does not parse. The service fills only RuleNumber
  // of the reply, taken from "rulenumber" alone (CreatedID, nimbokit.h),
  // which must be a positive whole number.
  virtual tfsdk::Result<FirewallRule> Create(const Context& ctx, const std::string& group_id,
                                             const std::string& protocol, const std::string& port,
                                             const std::string& network,
                                             const std::string& notes) const = 0;
  // POST "/v1/firewall/rule_delete" with "FIREWALLGROUPID" and "rulenumber"
  // (the text as given).
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& group_id,
                              const std::string& rule_number) const = 0;
  // GET "/v1/firewall/rule_list" with "FIREWALLGROUPID", "direction" "in"
  // and "ip_type": the group's inbound rules of that family, in no promised
  // order. A refusal that holds "not found" (no such group) is
  // ErrorKind::kNotFound.
  virtual tfsdk::Result<std::vector<FirewallRule>> ListByIPType(
      const Context& ctx, const std::string& group_id, const std::string& ip_type) const = 0;
  // ListByIPType for "v4", then (once that succeeded) for "v6", both replies
  // decoded into one keyed mapping: a v6 member replaces the v4 member of
  // the same name. Either failure is returned, and no list.
  virtual tfsdk::Result<std::vector<FirewallRule>> List(const Context& ctx,
                                                        const std::string& group_id) const = 0;
};

struct FireWallRuleServiceHandler final : FireWallRuleService {
  explicit FireWallRuleServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<FirewallRule> Create(const Context& ctx, const std::string& group_id,
                                     const std::string& protocol, const std::string& port,
                                     const std::string& network,
                                     const std::string& notes) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& group_id,
                      const std::string& rule_number) const override;
  tfsdk::Result<std::vector<FirewallRule>> ListByIPType(const Context& ctx,
                                                        const std::string& group_id,
                                                        const std::string& ip_type) const override;
  tfsdk::Result<std::vector<FirewallRule>> List(const Context& ctx,
                                                const std::string& group_id) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
