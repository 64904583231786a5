/*
 * Finds the single firewall group that satisfies the configured filters and publishes its details
 * and counters. The read gets the client, lets selectOne list and match the groups, and copies the
 * chosen record into the attributes that the schema function declares. The names passed to Set and
 * the keys of the schema must stay the same.
 */
#include "nimbo/data_source_nimbo_firewall_group.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Errors from apiClient and selectOne are returned unchanged, before the ID or any attribute is
// written. A failed lookup therefore leaves `d` as it was.
tfsdk::Error dataSourceNimboFirewallGroupRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The lambda may capture `client` by reference because selectOne calls it before returning.
  // selectOne asks for a filter block first, so a configuration without one causes no request.
  auto group = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->FirewallGroup->List(ctx); },
      "error getting firewall group: ", TooMany::kPlain);
  if (!group.ok()) return group.error();
  d.SetId(group->FirewallGroupID);
  d.Set("description", group->Description);
  d.Set("date_created", group->DateCreated);
  d.Set("date_modified", group->DateModified);
  d.Set("instance_count", group->InstanceCount);
  d.Set("rule_count", group->RuleCount);
  d.Set("max_rule_count", group->MaxRuleCount);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboFirewallGroup() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboFirewallGroupRead;
  // The filter's help text is derived from the JSON keys of a default FirewallGroup, so it follows
  // changes to that record type. The filter brings its own description and needs no entry in the
  // table below.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::FirewallGroup>()},
      {"description", computedAttribute(ValueType::kString)},
      {"date_created", computedAttribute(ValueType::kString)},
      {"date_modified", computedAttribute(ValueType::kString)},
      {"instance_count", computedAttribute(ValueType::kInt)},
      {"rule_count", computedAttribute(ValueType::kInt)},
      {"max_rule_count", computedAttribute(ValueType::kInt)},
  };
  describeAttributes(
      r.Schema,
      {
          {"description", "Free text describing the group."},
          {"date_created", "Creation time, as the service reports it."},
          {"date_modified", "Time of the last change, as the service reports it."},
          {"instance_count", "Number of server instances in the group."},
          {"rule_count", "Number of rules in the group."},
          {"max_rule_count", "The most rules the group may hold."},
      });
  return r;
}

}  // namespace nimbo
