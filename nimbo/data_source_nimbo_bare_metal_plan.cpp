#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

Error dataSourceNimboBareMetalPlanRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto plan = selectOne(
      d,
      [&](const nimbokit::Context& context) { return (*client)->Plan->GetBareMetalList(context); },
      "Error getting bare metal plans: ", TooMany::kPlain);
  if (!plan.ok()) return plan.error();
  d.SetId(plan->PlanID);
  // A lookup is not failed by a single attribute the host refuses; the list
  // of regions says so, and what comes after it is then left unset.
  (void)d.SetAll({
      {"name", plan->Name},
      {"cpu_count", plan->CPUs},
      {"cpu_model", plan->CPUModel},
      {"ram", plan->RAM},
      {"disk", plan->Disk},
      {"bandwidth_tb", plan->BandwidthTB},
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

Resource dataSourceNimboBareMetalPlan() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::BareMetalPlan>()},
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The plan's display name."}},
              {"cpu_count",
               {.Type = ValueType::kInt, .Computed = true, .Description = "Number of CPUs."}},
              {"cpu_model",
               {.Type = ValueType::kString, .Computed = true, .Description = "The CPU model."}},
              {"ram",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Memory size, as the service counts it."}},
              {"disk",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The disks, as the service describes them."}},
              {"bandwidth_tb",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Monthly transfer allowance, in TB."}},
              {"price_per_month",
               {.Type = ValueType::kInt, .Computed = true, .Description = "Monthly price."}},
              {"plan_type",
               {.Type = ValueType::kString, .Computed = true, .Description = "The kind of plan."}},
              {"deprecated",
               {.Type = ValueType::kBool,
                .Computed = true,
                .Description = "Whether the plan is deprecated."}},
              {"available_locations",
               {.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(ValueType::kInt),
                .Description = "IDs of the regions where the plan can be deployed."}},
          },
      .Read = dataSourceNimboBareMetalPlanRead,
      .Description = "One bare-metal plan of the catalog, selected by filter",
      .IdDescription = "The plan's ID (`METALPLANID`).",
  };
}

}  // namespace nimbo
