#include <string>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

Error dataSourceNimboPlanRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // No plan type: the lookup searches every plan.
  auto plan = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->Plan->List(context, ""); },
      "Error getting plans: ", TooMany::kPlain);
  if (!plan.ok()) return plan.error();
  d.SetId(std::to_string(plan->PlanID));
  // A lookup is not failed by a single attribute the host refuses; the list
  // of regions says so, and what comes after it is then left unset.
  (void)d.SetAll({
      {"name", plan->Name},
      {"vcpu_count", plan->VCPUs},
      {"ram", plan->RAM},
      {"disk", plan->Disk},
      {"bandwidth", plan->Bandwidth},
      {"bandwidth_gb", plan->BandwidthGB},
      {"price_per_month", plan->Price},
      {"plan_type", plan->PlanType},
  });
  if (auto err = d.Set("available_locations", intList(plan->Regions))) {
    return Error::New("Error setting `available_locations`: " + tfsdk::ErrorStructText(err));
  }
  (void)d.Set("deprecated", plan->Deprecated);
  return {};
}

}  // namespace

Resource dataSourceNimboPlan() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Plan>()},
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The plan's display name."}},
              {"vcpu_count",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Number of virtual CPUs."}},
              {"ram",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Memory size, as the service writes it."}},
              {"disk",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Disk size, as the service writes it."}},
              {"bandwidth",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Monthly transfer allowance, as the service writes it."}},
              {"bandwidth_gb",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Monthly transfer allowance, in GB."}},
              {"price_per_month",
               {.Type = ValueType::kString, .Computed = true, .Description = "Monthly price."}},
              {"plan_type",
               {.Type = ValueType::kString, .Computed = true, .Description = "The kind of plan."}},
              {"available_locations",
               {.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(ValueType::kInt),
                .Description = "IDs of the regions where the plan can be deployed."}},
              {"deprecated",
               {.Type = ValueType::kBool,
                .Computed = true,
                .Description = "Whether the plan is deprecated."}},
          },
      .Read = dataSourceNimboPlanRead,
      .Description = "One plan of the catalog, selected by filter",
      .IdDescription = "The plan's ID (`VPSPLANID`), in decimal.",
  };
}

}  // namespace nimbo
