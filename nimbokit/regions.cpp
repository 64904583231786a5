/*
 * Asks which plans a region offers and lists the regions themselves. Availability replies are
 * plain arrays of numbers and go through ops::Get, while the region list is an object keyed by ID
 * and goes through ops::GetKeyedList. The three per-kind queries differ only in their path.
 */
#include "nimbokit/regions.h"

#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<std::vector<int64_t>> RegionServiceHandler::Availability(
    const Context& ctx, int64_t region_id, const std::string& plan_type) const {
  Values query;
  query.Add("DCID", std::to_string(region_id));
  // Region 1 with type "vc2" gives "DCID=1&type=vc2"; with an empty type only "DCID=1" is sent.
  if (!plan_type.empty()) query.Add("type", plan_type);
  return ops::Get<std::vector<int64_t>>(*Client, ctx, "/v1/regions/availability", query);
}

tfsdk::Result<std::vector<int64_t>> RegionServiceHandler::BareMetalAvailability(
    const Context& ctx, int64_t region_id) const {
  return instanceAvailability(ctx, "/v1/regions/availability_baremetal", region_id);
}

tfsdk::Result<std::vector<Region>> RegionServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Region>(*Client, ctx, "/v1/regions/list");
}

tfsdk::Result<std::vector<int64_t>> RegionServiceHandler::Vc2Availability(const Context& ctx,
                                                                          int64_t region_id) const {
  return instanceAvailability(ctx, "/v1/regions/availability_vc2", region_id);
}

tfsdk::Result<std::vector<int64_t>> RegionServiceHandler::Vdc2Availability(
    const Context& ctx, int64_t region_id) const {
  return instanceAvailability(ctx, "/v1/regions/availability_vdc2", region_id);
}

// Pass the bare path, as the region goes in separately: the public-path check compares the whole
// string.
tfsdk::Result<std::vector<int64_t>> RegionServiceHandler::instanceAvailability(
    const Context& ctx, std::string_view path, int64_t region_id) const {
  Values query;
  query.Add("DCID", std::to_string(region_id));
  return ops::Get<std::vector<int64_t>>(*Client, ctx, path, query);
}

}  // namespace nimbokit
