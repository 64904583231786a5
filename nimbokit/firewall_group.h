// Firewall groups: named sets of inbound rules that server instances are
// attached to. Create, list, look up one, re-describe and delete.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged; a group the service does not
// know gives an error whose text contains "not found" (Get marks it
// ErrorKind::kNotFound).
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One firewall group. Decoded strictly: the counts are JSON numbers.
struct FirewallGroup {
  std::string FirewallGroupID;
  std::string Description;
  std::string DateCreated;
  std::string DateModified;
  int64_t InstanceCount = 0;
  int64_t RuleCount = 0;
  int64_t MaxRuleCount = 0;

  bool operator==(const FirewallGroup&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"FIREWALLGROUPID", &FirewallGroup::FirewallGroupID},
        json::Field{"description", &FirewallGroup::Description},
        json::Field{"date_created", &FirewallGroup::DateCreated},
        json::Field{"date_modified", &FirewallGroup::DateModified},
        json::Field{"instance_count", &FirewallGroup::InstanceCount},
        json::Field{"rule_count", &FirewallGroup::RuleCount},
        json::Field{"max_rule_count", &FirewallGroup::MaxRuleCount},
    };
  }
};

class FirewallGroupService {
 public:
  virtual ~FirewallGroupService() = default;

  // POST "/v1/firewall/group_create"; "description" is sent even when empty.
  // The service fills only FirewallGroupID of the reply, taken from
  // "FIREWALLGROUPID" alone (CreatedID, nimbokit.h).
  virtual tfsdk::Result<FirewallGroup> Create(const Context& ctx,
                                              const std::string& description) const = 0;
  // POST "/v1/firewall/group_delete".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& group_id) const = 0;
  // GET "/v1/firewall/group_list": every group, in no promised order.
  virtual tfsdk::Result<std::vector<FirewallGroup>> List(const Context& ctx) const = 0;
  // GET "/v1/firewall/group_list?FIREWALLGROUPID=id": the member met last in
  // the keyed reply; an empty reply ({} or "[]") gives an empty group, not
  // an error.
  virtual tfsdk::Result<FirewallGroup> Get(const Context& ctx,
                                           const std::string& group_id) const = 0;
  // POST "/v1/firewall/group_set_description".
  virtual tfsdk::Error ChangeDescription(const Context& ctx, const std::string& group_id,
                                         const std::string& description) const = 0;
};

struct FireWallGroupServiceHandler final : FirewallGroupService {
  explicit FireWallGroupServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<FirewallGroup> Create(const Context& ctx,
                                      const std::string& description) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& group_id) const override;
  tfsdk::Result<std::vector<FirewallGroup>> List(const Context& ctx) const override;
  tfsdk::Result<FirewallGroup> Get(const Context& ctx, const std::string& group_id) const override;
  tfsdk::Error ChangeDescription(const Context& ctx, const std::string& group_id,
                                 const std::string& description) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
