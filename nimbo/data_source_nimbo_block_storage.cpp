#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboBlockStorageRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto volume = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->BlockStorage->List(context); },
      "Error getting block storage: ", TooMany::kPlain);
  if (!volume.ok()) return volume.error();
  d.SetId(volume->BlockStorageID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"date_created", volume->DateCreated},
      {"cost_per_month", volume->CostPerMonth},
      {"status", volume->Status},
      {"size_gb", volume->SizeGB},
      {"region_id", volume->RegionID},
      {"attached_to_vps", volume->InstanceID},
      {"label", volume->Label},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboBlockStorage() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::BlockStorage>()},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"cost_per_month",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Monthly cost, as the service reports it."}},
              {"status",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The service's status word for the volume."}},
              {"size_gb",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Size of the volume, in GB."}},
              {"region_id",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "ID of the region that holds the volume (`DCID`)."}},
              {"attached_to_vps",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description =
                    "ID of the server the volume is attached to; empty when it is not."}},
              {"label",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The volume's label."}},
          },
      .Read = dataSourceNimboBlockStorageRead,
      .Description = "One block storage volume selected by filter",
      .IdDescription = "The volume's ID (`SUBID`).",
  };
}

}  // namespace nimbo
