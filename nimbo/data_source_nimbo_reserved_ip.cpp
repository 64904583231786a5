/*
 * Looks up one existing reserved IP and copies it into the data source's attributes. The Resource
 * built at the end gives the host a schema and a read callback. That callback takes the API client
 * from `meta`, has selectOne list the reservations and choose one, then writes the ID and the
 * attributes. The keys it writes have to match the schema's names, so the two change together.
 */
#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboReservedIPRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The listing is passed as a callback and runs with the context selectOne hands it. `client`
  // must have passed the check above, because the lambda dereferences it.
  auto reserved = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->ReservedIP->List(context); },
      "Error getting reserved IPs: ", TooMany::kPlain);
  if (!reserved.ok()) return reserved.error();
  // Reached only with one reservation in hand; a client or lookup error has already returned
  // without setting an ID here.
  d.SetId(reserved->ReservedIPID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"region_id", reserved->RegionID},
      {"ip_type", reserved->IPType},
      {"subnet", reserved->Subnet},
      {"subnet_size", reserved->SubnetSize},
      {"label", reserved->Label},
      {"attached_to_vps", reserved->AttachedID},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboReservedIP() {
  // The filter schema is built from nimbokit::ReservedIP, the same record type the read selects
  // from; keep the two in step.
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::ReservedIP>()},
              {"region_id",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "ID of the region (`DCID`)."}},
              {"ip_type",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Address family: `v4` or `v6`."}},
              {"subnet",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The reserved address (for an IPv6 subnet, its network address)."}},
              {"subnet_size",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Prefix length of the reservation."}},
              {"label",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The reservation's label."}},
              {"attached_to_vps",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description =
                    "ID of the server the address is attached to; empty when it is not."}},
          },
      .Read = dataSourceNimboReservedIPRead,
      .Description = "One reserved IP selected by filter",
      .IdDescription = "The reservation's ID (`SUBID`).",
  };
}

}  // namespace nimbo
