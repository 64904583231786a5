#include <string>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboNetworkRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto network = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->Network->List(context); },
      "Error getting networks: ", TooMany::kPlain);
  if (!network.ok()) return network.error();
  d.SetId(network->NetworkID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"region_id", network->RegionID},
      {"description", network->Description},
      {"date_created", network->DateCreated},
      {"cidr_block", network->V4Subnet + "/" + std::to_string(network->V4SubnetMask)},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboNetwork() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Network>()},
              {"region_id",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "ID of the region (`DCID`), as a string."}},
              {"description",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The network's description."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"cidr_block",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The IPv4 subnet in CIDR notation (`v4_subnet`/`v4_subnet_mask`)."}},
          },
      .Read = dataSourceNimboNetworkRead,
      .Description = "One private network selected by filter",
      .IdDescription = "The network's ID (`NETWORKID`).",
  };
}

}  // namespace nimbo
