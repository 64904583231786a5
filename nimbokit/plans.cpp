/*
 * Each listing is one GET on a fixed path, whose reply maps IDs to plans and comes back as a list
 * in reply order. The path alone selects the plan kind, except in List, which can narrow its
 * result with a query field.
 */
#include "nimbokit/plans.h"

#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<std::vector<BareMetalPlan>> PlanServiceHandler::GetBareMetalList(
    const Context& ctx) const {
  return ops::GetKeyedList<BareMetalPlan>(*Client, ctx, "/v1/plans/list_baremetal");
}

tfsdk::Result<std::vector<VCPlan>> PlanServiceHandler::GetVc2List(const Context& ctx) const {
  return ops::GetKeyedList<VCPlan>(*Client, ctx, "/v1/plans/list_vc2");
}

tfsdk::Result<std::vector<VCPlan>> PlanServiceHandler::GetVc2zList(const Context& ctx) const {
  return ops::GetKeyedList<VCPlan>(*Client, ctx, "/v1/plans/list_vc2z");
}

tfsdk::Result<std::vector<VCPlan>> PlanServiceHandler::GetVdc2List(const Context& ctx) const {
  return ops::GetKeyedList<VCPlan>(*Client, ctx, "/v1/plans/list_vdc2");
}

tfsdk::Result<std::vector<Plan>> PlanServiceHandler::List(const Context& ctx,
                                                          const std::string& plan_type) const {
  Values query;
  // An empty type adds nothing, so the URL goes out without a query.
  if (!plan_type.empty()) query.Add("type", plan_type);
  return ops::GetKeyedList<Plan>(*Client, ctx, "/v1/plans/list", query);
}

}  // namespace nimbokit
