/*
 * Keeps a firewall group in step with its description, the one attribute a configuration can set.
 * Create stores the ID the service returns, and both create and update finish through the read,
 * which fills in the dates, counts and limit. Read is also where a vanished group is noticed: it
 * then forgets the resource and reports success, so that the group can be planned again.
 */
#include "nimbo/resource_nimbo_firewall_group.h"

#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

Error resourceNimboFirewallGroupRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto group = (*client)->FirewallGroup->Get(callContext(d), d.Id());
  if (!group.ok()) {
    // Only "not found" counts as proof that the group is gone. Any other failure, such as a
    // refused or broken request, is returned as an error, so a passing fault does not drop a live
    // group from state.
    if (group.error().Is(ErrorKind::kNotFound)) {
      forgetGone(d, "Removing firewall group (" + d.Id() + ") because it is gone");
      return {};
    }
    return group.error().Prefixed("Error getting firewall group " + d.Id() + " : ");
  }
  // A reply with no member for the ID ({} or "[]" gives an empty group) or
  // with another group's record is no group of this ID: it is gone, as with
  // "not found", rather than kept with empty values or another's.
  if (group->FirewallGroupID != d.Id()) {
    forgetGone(d, "Removing firewall group (" + d.Id() + ") because it is gone");
    return {};
  }
  return d.SetAll({
      {"description", group->Description},
      {"date_created", group->DateCreated},
      {"date_modified", group->DateModified},
      {"instance_count", group->InstanceCount},
      {"rule_count", group->RuleCount},
      {"max_rule_count", group->MaxRuleCount},
  });
}

// Nothing is stored when the call fails. After it succeeds the ID is set before the read, because
// the read asks for the group by d.Id() and compares the reply with it.
Error resourceNimboFirewallGroupCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Creating new firewall group");
  auto group = (*client)->FirewallGroup->Create(callContext(d), d.GetString("description"));
  if (!group.ok()) return group.error().Prefixed("Error creating firewall group: ");
  d.SetId(group->FirewallGroupID);
  return readAfterCreate(d, meta, resourceNimboFirewallGroupRead, "firewall group");
}

Error resourceNimboFirewallGroupUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Updating firewall group: " + d.Id());
  // `description` is the only input, so without a change to it no update request is sent and the
  // call comes down to a refresh.
  if (d.HasChange("description")) {
    if (auto err = (*client)->FirewallGroup->ChangeDescription(callContext(d), d.Id(),
                                                               d.GetString("description"))) {
      return err.Prefixed("Error updating firewall group " + d.Id() + " : ");
    }
  }
  // The read also picks up the new `date_modified`, which a changed description moves.
  return resourceNimboFirewallGroupRead(d, meta);
}

Error resourceNimboFirewallGroupDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting firewall group: " + d.Id());
  if (auto err = (*client)->FirewallGroup->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying firewall group " + d.Id() + ": ");
  }
  return {};
}

}  // namespace

// `UpdateEffects` ties `date_modified` to a description change, so the plan does not promise the
// old date. The two counts are listed as drifting because they move without any change to this
// resource. An attribute added here also needs a line in the SetAll of the read, or its value will
// not reach state.
Resource resourceNimboFirewallGroup() {
  return Resource{
      .Schema =
          {
              {"description",
               {.Type = ValueType::kString,
                .Optional = true,
                .Description = "Free text describing the group; unset sends an empty "
                               "description. Changed in place."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"date_modified",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Time of the last change, as the service reports it."}},
              {"instance_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Number of server instances in the group; changes on its own."}},
              {"rule_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Number of rules in the group; changes on its own."}},
              {"max_rule_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "The most rules the group may hold."}},
          },
      .Create = resourceNimboFirewallGroupCreate,
      .Read = resourceNimboFirewallGroupRead,
      .Update = resourceNimboFirewallGroupUpdate,
      .Delete = resourceNimboFirewallGroupDelete,
      .Importer = true,
      .UpdateEffects = {{{"description"}, {"date_modified"}}},
      .Drifting = {"instance_count", "rule_count"},
      .Description = "A firewall group that servers join",
      .IdDescription = "The group's ID (`FIREWALLGROUPID`).",
  };
}

}  // namespace nimbo
