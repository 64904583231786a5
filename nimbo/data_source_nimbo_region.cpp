/*
 * Selects one region by filter and exposes its place names, short code and the features offered
 * there. The read takes the client from the provider's shared value, lets selectOne list and match
 * the regions, and copies the one match into the computed attributes. No state is kept between
 * reads, so each read lists the regions again.
 */
#include "nimbo/data_source_nimbo_region.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboRegionRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // With TooMany::kPlain, several matches give the message without their number; kCounted would
  // include it.
  auto region = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->Region->List(ctx); },
      "Error getting regions: ", TooMany::kPlain);
  if (!region.ok()) return region.error();
  // RegionID is passed on without conversion, unlike the numeric IDs of plans and operating
  // systems. It is published only as the data source's ID, not as an attribute.
  d.SetId(region->RegionID);
  d.Set("name", region->Name);
  d.Set("country", region->Country);
  d.Set("continent", region->Continent);
  d.Set("state", region->State);
  d.Set("ddos_protection", region->Ddos);
  d.Set("block_storage", region->BlockStorage);
  d.Set("regioncode", region->RegionCode);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboRegion() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboRegionRead;
  // Attribute names can differ from the record's field names, as with `ddos_protection`, which is
  // filled from Ddos. Keep each key here equal to the name used in the read.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Region>()},
      {"name", computedAttribute(ValueType::kString)},
      {"country", computedAttribute(ValueType::kString)},
      {"continent", computedAttribute(ValueType::kString)},
      {"state", computedAttribute(ValueType::kString)},
      {"ddos_protection", computedAttribute(ValueType::kBool)},
      {"block_storage", computedAttribute(ValueType::kBool)},
      {"regioncode", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The region's display name."},
          {"country", "The country."},
          {"continent", "The continent."},
          {"state", "The state or province."},
          {"ddos_protection", "Whether DDoS protection is offered in the region."},
          {"block_storage", "Whether block storage is offered in the region."},
          {"regioncode", "The region's short code (`FRA`)."},
      });
  return r;
}

}  // namespace nimbo
