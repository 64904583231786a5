#include "nimbo/resource_nimbo_firewall_group.h"

#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/resource_data.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error resourceNimboFirewallGroupRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto group = (*client)->FirewallGroup->Get(ctx(d), d.Id());
  if (!group.ok()) {
    const std::string message = group.error().message();
    if (message.find("not found") != std::string::npos) {
      tfsdk::Log("[WARN] Removing firewall group (" + d.Id() + ") because it is gone");
      d.SetId("");
      return {};
    }
    return Error::New("Error getting firewall group " + d.Id() + " : " + message);
  }
  // A reply with no member for the ID ({} or "[]" gives an empty group) or
  // with another group's record is no group of this ID: it is gone, as with
  // "not found", rather than kept with empty values or another's.
  if (group->FirewallGroupID != d.Id()) {
    tfsdk::Log("[WARN] Removing firewall group (" + d.Id() + ") because it is gone");
    d.SetId("");
    return {};
  }
  d.Set("description", group->Description);
  d.Set("date_created", group->DateCreated);
  d.Set("date_modified", group->DateModified);
  d.Set("instance_count", group->InstanceCount);
  d.Set("rule_count", group->RuleCount);
  d.Set("max_rule_count", group->MaxRuleCount);
  return {};
}

Error resourceNimboFirewallGroupCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Creating new firewall group");
  auto group = (*client)->FirewallGroup->Create(ctx(d), d.GetString("description"));
  if (!group.ok()) return Error::New("Error creating firewall group: " + group.error().message());
  d.SetId(group->FirewallGroupID);
  return readAfterCreate(d, meta, resourceNimboFirewallGroupRead, "firewall group");
}

Error resourceNimboFirewallGroupUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Updating firewall group: " + d.Id());
  if (d.HasChange("description")) {
    if (auto err = (*client)->FirewallGroup->ChangeDescription(ctx(d), d.Id(),
                                                               d.GetString("description"))) {
      return Error::New("Error updating firewall group " + d.Id() + " : " + err.message());
    }
  }
  return resourceNimboFirewallGroupRead(d, meta);
}

Error resourceNimboFirewallGroupDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting firewall group: " + d.Id());
  if (auto err = (*client)->FirewallGroup->Delete(ctx(d), d.Id())) {
    return Error::New("Error destroying firewall group " + d.Id() + ": " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource resourceNimboFirewallGroup() {
  tfsdk::schema::Resource r;
  Schema description;
  description.Type = ValueType::kString;
  description.Optional = true;
  r.Schema = {
      {"description", description},
      {"date_created", computedAttribute(ValueType::kString)},
      {"date_modified", computedAttribute(ValueType::kString)},
      {"instance_count", computedAttribute(ValueType::kInt)},
      {"rule_count", computedAttribute(ValueType::kInt)},
      {"max_rule_count", computedAttribute(ValueType::kInt)},
  };
  describeAttributes(
      r.Schema,
      {
          {"description",
           "Free text describing the group; unset sends an empty description. Changed in place."},
          {"date_created", "Creation time, as the service reports it."},
          {"date_modified", "Time of the last change, as the service reports it."},
          {"instance_count", "Number of server instances in the group; changes on its own."},
          {"rule_count", "Number of rules in the group; changes on its own."},
          {"max_rule_count", "The most rules the group may hold."},
      });
  r.Create = resourceNimboFirewallGroupCreate;
  r.Read = resourceNimboFirewallGroupRead;
  r.Update = resourceNimboFirewallGroupUpdate;
  r.Delete = resourceNimboFirewallGroupDelete;
  r.Importer = true;
  r.UpdateEffects = {{{"description"}, {"date_modified"}}};
  r.Drifting = {"instance_count", "rule_count"};
  return r;
}

}  // namespace nimbo
