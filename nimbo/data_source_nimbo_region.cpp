#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboRegionRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto region = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->Region->List(context); },
      "Error getting regions: ", TooMany::kPlain);
  if (!region.ok()) return region.error();
  d.SetId(region->RegionID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"name", region->Name},
      {"country", region->Country},
      {"continent", region->Continent},
      {"state", region->State},
      {"ddos_protection", region->Ddos},
      {"block_storage", region->BlockStorage},
      {"regioncode", region->RegionCode},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboRegion() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Region>()},
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The region's display name."}},
              {"country",
               {.Type = ValueType::kString, .Computed = true, .Description = "The country."}},
              {"continent",
               {.Type = ValueType::kString, .Computed = true, .Description = "The continent."}},
              {"state",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The state or province."}},
              {"ddos_protection",
               {.Type = ValueType::kBool,
                .Computed = true,
                .Description = "Whether DDoS protection is offered in the region."}},
              {"block_storage",
               {.Type = ValueType::kBool,
                .Computed = true,
                .Description = "Whether block storage is offered in the region."}},
              {"regioncode",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The region's short code (`FRA`)."}},
          },
      .Read = dataSourceNimboRegionRead,
      .Description = "One region, selected by filter",
      .IdDescription = "The region's ID (`DCID`).",
  };
}

}  // namespace nimbo
