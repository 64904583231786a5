/*
 * Looks up one existing snapshot by filter and exposes its details as computed attributes. The
 * read callback gets the client, lets selectOne fetch and narrow the list, and copies the chosen
 * record into `d`. Each failing step returns its error at once, so the later steps can rely on a
 * valid client and a valid record.
 */
#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboSnapshotRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The lambda returns the List result unchanged, errors included; selectOne gets the text prefix
  // for its messages along with it.
  auto snapshot = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->Snapshot->List(context); },
      "error getting snapshots: ", TooMany::kPlain);
  if (!snapshot.ok()) return snapshot.error();
  // The ID comes from the chosen record, not from the filter, so two different filters that select
  // the same snapshot give the same ID.
  d.SetId(snapshot->SnapshotID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"date_created", snapshot->DateCreated},
      {"description", snapshot->Description},
      {"size", snapshot->Size},
      {"status", snapshot->Status},
      {"os_id", snapshot->OsID},
      {"app_id", snapshot->AppID},
  });
  // An empty Error means success. It is returned even if the host refused one of the attributes
  // above.
  return {};
}

}  // namespace

Resource dataSourceNimboSnapshot() {
  // `size`, `os_id` and `app_id` are numbers carried as text; declaring one as kInt would change
  // the type that configurations see.
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Snapshot>()},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"description",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Free text describing the snapshot."}},
              {"size",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Image size, as the service reports it (bytes, as text)."}},
              {"status",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "`pending` while the service makes the image, then `complete`."}},
              {"os_id",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "ID of the operating system of the image, as text."}},
              {"app_id",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "ID of the application of the image, as text."}},
          },
      .Read = dataSourceNimboSnapshotRead,
      .Description = "One existing snapshot, selected by filter",
      .IdDescription = "The snapshot's ID (`SNAPSHOTID`).",
  };
}

}  // namespace nimbo
