/*
 * Finds one bare-metal plan by the user's filter and exposes its hardware, price and the regions
 * that offer it. The read callback lets selectOne fetch the list and pick the record, then copies
 * its fields under the keys that the schema function declares. The two halves are tied only by
 * those key strings and their value types, so a change to an attribute has to be made in both.
 */
#include "nimbo/data_source_nimbo_bare_metal_plan.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboBareMetalPlanRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // An error from selectOne is returned as it stands below, because the listing prefix is already
  // passed in here.
  auto plan = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->Plan->GetBareMetalList(ctx); },
      "Error getting bare metal plans: ", TooMany::kPlain);
  if (!plan.ok()) return plan.error();
  d.SetId(plan->PlanID);
  d.Set("name", plan->Name);
  d.Set("cpu_count", plan->CPUs);
  d.Set("cpu_model", plan->CPUModel);
  d.Set("ram", plan->RAM);
  d.Set("disk", plan->Disk);
  d.Set("bandwidth_tb", plan->BandwidthTB);
  // Here the attribute name differs from the field: price_per_month is filled from Price, and the
  // schema declares it as an integer.
  d.Set("price_per_month", plan->Price);
  d.Set("plan_type", plan->PlanType);
  // The region IDs go through intList to fit the list of integers in the schema. A failure is
  // reported with the attribute's name, so the user can tell which value was refused.
  if (auto err = d.Set("available_locations", intList(plan->Regions))) {
    return tfsdk::Error::New("Error setting `available_locations`: " +
                             tfsdk::schema::GoStringOf(err));
  }
  d.Set("deprecated", plan->Deprecated);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboBareMetalPlan() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboBareMetalPlanRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::BareMetalPlan>()},
      {"name", computedAttribute(ValueType::kString)},
      {"cpu_count", computedAttribute(ValueType::kInt)},
      {"cpu_model", computedAttribute(ValueType::kString)},
      {"ram", computedAttribute(ValueType::kInt)},
      {"disk", computedAttribute(ValueType::kString)},
      {"bandwidth_tb", computedAttribute(ValueType::kInt)},
      {"price_per_month", computedAttribute(ValueType::kInt)},
      {"plan_type", computedAttribute(ValueType::kString)},
      {"deprecated", computedAttribute(ValueType::kBool)},
      {"available_locations", computedList(ValueType::kInt)},
  };
  // This runs after the schema is assigned, since that assignment replaces the whole map and would
  // drop descriptions added earlier.
  describeAttributes(
      r.Schema,
      {
          {"name", "The plan's display name."},
          {"cpu_count", "Number of CPUs."},
          {"cpu_model", "The CPU model."},
          {"ram", "Memory size, as the service counts it."},
          {"disk", "The disks, as the service describes them."},
          {"bandwidth_tb", "Monthly transfer allowance, in TB."},
          {"price_per_month", "Monthly price."},
          {"plan_type", "The kind of plan."},
          {"deprecated", "Whether the plan is deprecated."},
          {"available_locations", "IDs of the regions where the plan can be deployed."},
      });
  return r;
}

}  // namespace nimbo
