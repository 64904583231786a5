/*
 * Creates, reads and deletes snapshots of a server through the service's API. Create records the
 * new ID, polls until the snapshot is complete and then fills state from the listing. The plain
 * read and the read after a create share one lookup but treat a missing snapshot differently: the
 * first forgets the resource, the second keeps the record it was given. The ID must be set before
 * waiting or looking up, as both go by it.
 */
#include "nimbo/resource_nimbo_snapshot.h"

#include <any>
#include <optional>
#include <utility>
#include <vector>

#include "nimbo/image_waits.h"

namespace nimbo {
namespace {

using tfsdk::schema::RefreshResult;

// Writes what the service reports about a snapshot. `vps_id` is absent because the service does
// not report it, so its configured value stays as it is.
Error setSnapshot(ResourceData& d, const nimbokit::Snapshot& s) {
  return d.SetAll({
      {"description", s.Description},
      {"date_created", s.DateCreated},
      {"size", s.Size},
      {"status", s.Status},
      {"os_id", s.OsID},
      {"app_id", s.AppID},
  });
}

// The listed snapshot with the resource's ID: its record, none, or the error.
Result<std::optional<nimbokit::Snapshot>> listed(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto snapshots = (*client)->Snapshot->List(callContext(d));
  if (!snapshots.ok()) return snapshots.error().Prefixed("Error getting snapshots: ");
  // Searches the whole listing for the ID; the match can be moved out because the list is local
  // and the function returns at once.
  for (auto& s : *snapshots) {
    if (s.SnapshotID == d.Id()) return std::optional<nimbokit::Snapshot>(std::move(s));
  }
  // An empty optional means that the listing succeeded without this ID. Callers can thus tell a
  // missing snapshot from a failed call.
  return std::optional<nimbokit::Snapshot>();
}

// Waits until the snapshot's status is `target`, passing through `pending`;
// `attribute` only names the status in the log. The waiter's result.
Result<std::any> waitForSnapshot(ResourceData& d, const std::string& target,
                                 const std::vector<std::string>& pending,
                                 const std::string& attribute, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for Snapshot (" + d.Id() + ") to have " + attribute + " of " + target);
  return imageWait(d, target, pending, newSnapStateRefresh(d, meta)).WaitForState();
}

// Requests the snapshot, records its ID, waits for completion and then reads it back, with the
// last record seen as a fallback.
Error resourceNimboSnapshotCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string server = d.GetString("vps_id");
  // An unset description is sent as the empty string.
  auto [value, set] = d.GetOk("description");
  const std::string description = set ? value.AsString() : "";

  auto created = (*client)->Snapshot->Create(callContext(d), server, description);
  if (!created.ok()) return created.error().Prefixed("Error creating snapshot: ");
  // Set before the wait, which polls by this ID; a snapshot whose wait fails also stays recorded.
  d.SetId(created->SnapshotID);

  auto done = waitForSnapshot(d, "complete", {"pending"}, "status", meta);
  if (!done.ok()) {
    return done.error().Prefixed("Error while waiting for Snapshot " + d.Id() +
                                 " to be completed: ");
  }
  tfsdk::Log("[INFO] Snapshot ID: " + d.Id());
  // What the wait saw last is the best record if the listing lags behind.
  const auto* seen = std::any_cast<nimbokit::Snapshot>(&*done);
  return readCreatedSnapshot(d, meta, seen != nullptr ? *seen : *created);
}

}  // namespace

Error resourceNimboSnapshotRead(ResourceData& d, const Meta& meta) {
  auto snapshot = listed(d, meta);
  if (!snapshot.ok()) return snapshot.error();
  if (!snapshot->has_value()) {
    forgetGone(d, "Nimbo snapshot (" + d.Id() + ") not found");
    return {};
  }
  // The first star opens the Result, the second the optional; both were checked above.
  return setSnapshot(d, **snapshot);
}

// Reads like the plain read, except that a snapshot missing from the listing is stored from
// `created` and not forgotten. Otherwise a listing that lags behind would drop a snapshot just
// made. A failed listing is still an error.
Error readCreatedSnapshot(ResourceData& d, const Meta& meta, const nimbokit::Snapshot& created) {
  auto snapshot = listed(d, meta);
  if (!snapshot.ok()) return snapshot.error();
  if (!snapshot->has_value()) {
    // The service has made it (it gave the ID): keep it, as far as known.
    tfsdk::Log("[WARN] Nimbo snapshot (" + d.Id() +
               ") is not listed yet; keeping what the create returned");
    return setSnapshot(d, created);
  }
  return setSnapshot(d, **snapshot);
}

Error resourceNimboSnapshotDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting snapshot: " + d.Id());
  if (auto err = (*client)->Snapshot->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying snapshot (" + d.Id() + "): ");
  }
  return {};
}

tfsdk::schema::StateRefreshFunc newSnapStateRefresh(ResourceData& d, const Meta& meta) {
  // Holds copies of the ID, meta and call context, so polling does not touch the ResourceData.
  return [id = d.Id(), meta, context = callContext(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Snapshot");
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto snapshot = (*client)->Snapshot->Get(context, id);
    if (!snapshot.ok()) {
      return {{}, "", snapshot.error().Prefixed("Error retrieving Snapshot " + id + " : ")};
    }
    // A snapshot that is no longer listed reports the empty status: neither
    // pending nor complete, so the wait ends at once instead of counting
    // misses.
    nimbokit::Snapshot s = snapshot->value_or(nimbokit::Snapshot{});
    tfsdk::Log("[INFO] The SnapShot Status is " + s.Status);
    // Copied before `s` is moved into the result, since the initializers below run left to right
    // and would otherwise read a moved-from status.
    std::string state = s.Status;
    return {std::any(std::move(s)), std::move(state), {}};
  };
}

// There is no update callback: both inputs, vps_id and description, are ForceNew, so a change to
// either replaces the snapshot. An input without ForceNew would need one.
Resource resourceNimboSnapshot() {
  return Resource{
      .Schema =
          {
              {"vps_id",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "ID of the server instance to take the snapshot from. A change "
                               "replaces the snapshot; not read back, so an import takes the "
                               "configured value."}},
              {"description",
               {.Type = ValueType::kString,
                .Optional = true,
                .ForceNew = true,
                .Description = "Free text; unset gives an empty description. A change replaces "
                               "the snapshot."}},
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
      .Create = resourceNimboSnapshotCreate,
      .Read = resourceNimboSnapshotRead,
      .Delete = resourceNimboSnapshotDelete,
      .Importer = true,
      // The service does not say which server a snapshot was taken from.
      .UnreadInputs = {"vps_id"},
      .Description = "A snapshot taken from a server",
      .IdDescription = "The snapshot's ID (`SNAPSHOTID`).",
  };
}

}  // namespace nimbo
