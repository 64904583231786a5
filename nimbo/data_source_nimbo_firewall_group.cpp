#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboFirewallGroupRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto group = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->FirewallGroup->List(context); },
      "error getting firewall group: ", TooMany::kPlain);
  if (!group.ok()) return group.error();
  d.SetId(group->FirewallGroupID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"description", group->Description},
      {"date_created", group->DateCreated},
      {"date_modified", group->DateModified},
      {"instance_count", group->InstanceCount},
      {"rule_count", group->RuleCount},
      {"max_rule_count", group->MaxRuleCount},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboFirewallGroup() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::FirewallGroup>()},
              {"description",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Free text describing the group."}},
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
                .Description = "Number of server instances in the group."}},
              {"rule_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Number of rules in the group."}},
              {"max_rule_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "The most rules the group may hold."}},
          },
      .Read = dataSourceNimboFirewallGroupRead,
      .Description = "One existing firewall group, selected by filter",
      .IdDescription = "The group's ID (`FIREWALLGROUPID`).",
  };
}

}  // namespace nimbo
