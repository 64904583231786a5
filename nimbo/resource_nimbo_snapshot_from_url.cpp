/*
 * Turns a configured `url` into a stored snapshot and describes the resource to the framework.
 * Create sends the URL, records the ID from the reply and hands over to the closing read of
 * nimbo_snapshot; refresh and delete go straight to that resource's callbacks. No state is held
 * here beyond the ResourceData passed in.
 */
#include "nimbo/resource_nimbo_snapshot_from_url.h"

#include "nimbo/resource_nimbo_snapshot.h"

namespace nimbo {
namespace {

Error resourceNimboSnapshotFromURLCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // On failure the function leaves before SetId, so a refused request records no snapshot.
  auto created = (*client)->Snapshot->CreateFromURL(callContext(d), d.GetString("url"));
  if (!created.ok()) return created.error().Prefixed("Error creating snapshot: ");
  // The ID must be in place before the closing read, which looks the snapshot up by it.
  d.SetId(created->SnapshotID);
  tfsdk::Log("[INFO] Snapshot ID: " + d.Id());
  // The plain read would clear the ID of a snapshot that is not listed yet, losing track of one
  // that exists; this variant falls back on the reply instead.
  return readCreatedSnapshot(d, meta, *created);
}

}  // namespace

// `url` is the only input and forces replacement, so no Update callback is registered.
Resource resourceNimboSnapshotFromURL() {
  return Resource{
      .Schema =
          {
              {"url",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "Where the service fetches the image from. A change replaces the "
                               "snapshot; not read back, so an import takes the configured "
                               "value."}},
              {"description",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Free text, as the service reports it."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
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
      .Create = resourceNimboSnapshotFromURLCreate,
      .Read = resourceNimboSnapshotRead,
      .Delete = resourceNimboSnapshotDelete,
      .Importer = true,
      // The service does not say where an image was fetched from.
      .UnreadInputs = {"url"},
      .Description = "A snapshot fetched from a URL",
      .IdDescription = "The snapshot's ID (`SNAPSHOTID`).",
  };
}

}  // namespace nimbo
