/*
 * Selects one plan by filter and exposes its sizes, price, type and the regions that offer it. The
 * read lists the plans, lets selectOne reduce them to one, and copies that record into the
 * attributes. The region IDs take an extra step: intList turns them into a typed list value, and a
 * failure to store it ends the read.
 */
#include "nimbo/data_source_nimbo_plan.h"

#include <string>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Filters compare text and not amounts: a field the service writes as the string "5.00" is not
// matched by the value `5`, because strings are rendered unchanged.
tfsdk::Error dataSourceNimboPlanRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // No plan type: the lookup searches every plan.
  auto plan = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->Plan->List(ctx, ""); },
      "Error getting plans: ", TooMany::kPlain);
  if (!plan.ok()) return plan.error();
  d.SetId(std::to_string(plan->PlanID));
  d.Set("name", plan->Name);
  d.Set("vcpu_count", plan->VCPUs);
  d.Set("ram", plan->RAM);
  d.Set("disk", plan->Disk);
  d.Set("bandwidth", plan->Bandwidth);
  d.Set("bandwidth_gb", plan->BandwidthGB);
  d.Set("price_per_month", plan->Price);
  d.Set("plan_type", plan->PlanType);
  // A true `err` means the list was not accepted. The prefix names the attribute, so the message
  // shows which write failed. The ID and the attributes above have already been set at this point,
  // while `deprecated` has not.
  if (auto err = d.Set("available_locations", intList(plan->Regions))) {
    return tfsdk::Error::New("Error setting `available_locations`: " +
                             tfsdk::schema::GoStringOf(err));
  }
  d.Set("deprecated", plan->Deprecated);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboPlan() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboPlanRead;
  // The kinds here have to fit what the read stores: `available_locations` is a list of integers
  // because intList builds integer elements, while sizes and bandwidth are declared as text.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Plan>()},
      {"name", computedAttribute(ValueType::kString)},
      {"vcpu_count", computedAttribute(ValueType::kInt)},
      {"ram", computedAttribute(ValueType::kString)},
      {"disk", computedAttribute(ValueType::kString)},
      {"bandwidth", computedAttribute(ValueType::kString)},
      {"bandwidth_gb", computedAttribute(ValueType::kString)},
      {"price_per_month", computedAttribute(ValueType::kString)},
      {"plan_type", computedAttribute(ValueType::kString)},
      {"available_locations", computedList(ValueType::kInt)},
      {"deprecated", computedAttribute(ValueType::kBool)},
  };
  // This table is matched to the schema by attribute name; `filter` is absent because
  // dataSourceFiltersSchema already describes it.
  describeAttributes(
      r.Schema,
      {
          {"name", "The plan's display name."},
          {"vcpu_count", "Number of virtual CPUs."},
          {"ram", "Memory size, as the service writes it."},
          {"disk", "Disk size, as the service writes it."},
          {"bandwidth", "Monthly transfer allowance, as the service writes it."},
          {"bandwidth_gb", "Monthly transfer allowance, in GB."},
          {"price_per_month", "Monthly price."},
          {"plan_type", "The kind of plan."},
          {"available_locations", "IDs of the regions where the plan can be deployed."},
          {"deprecated", "Whether the plan is deprecated."},
      });
  return r;
}

}  // namespace nimbo
