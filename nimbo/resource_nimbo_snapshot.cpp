/*
 * Takes a snapshot of a server, follows it until it is complete and mirrors the service's record
 * of it into resource state. Create stores the new ID, polls through the refresh function and ends
 * in a read that tolerates a listing that lags behind; a plain read instead treats absence from
 * the listing as removal. Both reads find the record by scanning the full listing and write it
 * with the same setter, while the wait fetches the single snapshot by ID. The resource's ID links
 * these steps, so it has to be set before a wait or a read starts.
 */
#include "nimbo/resource_nimbo_snapshot.h"

#include <utility>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/image_waits.h"
#include "nimbo/type_descriptions.h"
#include "tfsdk/log.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::RefreshResult;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Writes only what the service reports. vps_id is left alone, so its configured value survives
// each read.
void setSnapshot(ResourceData& d, const nimbokit::Snapshot& s) {
  d.Set("description", s.Description);
  d.Set("date_created", s.DateCreated);
  d.Set("size", s.Size);
  d.Set("status", s.Status);
  d.Set("os_id", s.OsID);
  d.Set("app_id", s.AppID);
}

// The listed snapshot with the resource's ID: its record, none, or the error.
tfsdk::Result<std::optional<nimbokit::Snapshot>> listed(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto snapshots = (*client)->Snapshot->List(requestContext(d));
  if (!snapshots.ok()) return Error::New("Error getting snapshots: " + snapshots.error().message());
  for (auto& s : *snapshots) {
    // Moving out of the list is fine because the function returns at once and the list is local. A
    // listing without the ID falls through to an empty optional, which callers must tell apart
    // from an error.
    if (s.SnapshotID == d.Id()) return std::optional<nimbokit::Snapshot>(std::move(s));
  }
  return std::optional<nimbokit::Snapshot>();
}

Error resourceNimboSnapshotCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string server = d.GetString("vps_id");
  auto [value, set] = d.GetOk("description");
  const std::string description = set ? value.AsString() : "";

  auto created = (*client)->Snapshot->Create(requestContext(d), server, description);
  if (!created.ok()) return Error::New("Error creating snapshot: " + created.error().message());
  // Set before the wait for two reasons: the refresh function copies the ID when it is built, and
  // a wait that fails still returns with the ID in state, so the snapshot is not lost track of.
  d.SetId(created->SnapshotID);

  auto done = waitForSnapshot(d, "complete", {"pending"}, "status", meta);
  if (!done.ok()) {
    return Error::New("Error while waiting for Snapshot " + d.Id() +
                      " to be completed: " + done.error().message());
  }
  tfsdk::Log("[INFO] Snapshot ID: " + d.Id());
  // What the wait saw last is the best record if the listing lags behind.
  const auto* seen = std::any_cast<nimbokit::Snapshot>(&*done);
  // This form of any_cast gives null rather than throwing when the result holds another type; the
  // reply to the create request is then the fallback.
  return readCreatedSnapshot(d, meta, seen != nullptr ? *seen : *created);
}

}  // namespace

Error resourceNimboSnapshotRead(ResourceData& d, const Meta& meta) {
  auto snapshot = listed(d, meta);
  if (!snapshot.ok()) return snapshot.error();
  if (!snapshot->has_value()) {
    tfsdk::Log("[WARN] Nimbo snapshot (" + d.Id() + ") not found");
    // An empty ID marks the resource as gone. A failed listing returns earlier and keeps the ID,
    // so an outage is not mistaken for a deletion.
    d.SetId("");
    return {};
  }
  setSnapshot(d, **snapshot);
  return {};
}

// Differs from the plain read in one case: a snapshot absent from the listing keeps its ID.
// Clearing it here would drop a snapshot just made. A listing error is still returned, with the ID
// in place.
Error readCreatedSnapshot(ResourceData& d, const Meta& meta, const nimbokit::Snapshot& created) {
  auto snapshot = listed(d, meta);
  if (!snapshot.ok()) return snapshot.error();
  if (!snapshot->has_value()) {
    // The service has made it (it gave the ID): keep it, as far as known.
    tfsdk::Log("[WARN] Nimbo snapshot (" + d.Id() +
               ") is not listed yet; keeping what the create returned");
    setSnapshot(d, created);
    return {};
  }
  setSnapshot(d, **snapshot);
  return {};
}

Error resourceNimboSnapshotDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting snapshot: " + d.Id());
  if (auto err = (*client)->Snapshot->Delete(requestContext(d), d.Id())) {
    return Error::New("Error destroying snapshot (" + d.Id() + "): " + err.message());
  }
  return {};
}

// The closure holds its own copies of the ID, meta and request context, so it doesn't refer back
// to d. A later SetId has no effect on it.
tfsdk::schema::StateRefreshFunc newSnapStateRefresh(ResourceData& d, const Meta& meta) {
  return [id = d.Id(), meta, context = requestContext(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Snapshot");
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto snapshot = (*client)->Snapshot->Get(context, id);
    if (!snapshot.ok()) {
      return {{},
              "",
              Error::New("Error retrieving Snapshot " + id + " : " + snapshot.error().message())};
    }
    // A snapshot that is no longer listed reports the empty status: neither
    // pending nor complete, so the wait ends at once instead of counting
    // misses.
    nimbokit::Snapshot s = snapshot->value_or(nimbokit::Snapshot{});
    tfsdk::Log("[INFO] The SnapShot Status is " + s.Status);
    // Copied before s is moved into the any, since a moved-from string has no dependable value.
    // The any holds a nimbokit::Snapshot, the type the create casts back to.
    std::string state = s.Status;
    return {std::any(std::move(s)), std::move(state), {}};
  };
}

// attribute only words the log line: the state compared with target and pending is the snapshot's
// Status, whatever name is passed.
tfsdk::Result<std::any> waitForSnapshot(ResourceData& d, const std::string& target,
                                        const std::vector<std::string>& pending,
                                        const std::string& attribute, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for Snapshot (" + d.Id() + ") to have " + attribute + " of " + target);
  return imageWait(d, target, pending, newSnapStateRefresh(d, meta)).WaitForState();
}

tfsdk::schema::Resource resourceNimboSnapshot() {
  using K = ImageAttr;
  const auto S = ValueType::kString;
  tfsdk::schema::Resource r;
  r.Schema = {
      {"vps_id", imageAttribute(S, K::kRequiredNew)},
      {"description", imageAttribute(S, K::kOptionalNew)},
      {"date_created", imageAttribute(S, K::kComputed)},
      {"size", imageAttribute(S, K::kComputed)},
      {"status", imageAttribute(S, K::kComputed)},
      {"os_id", imageAttribute(S, K::kComputed)},
      {"app_id", imageAttribute(S, K::kComputed)},
  };
  describeAttributes(
      r.Schema,
      {
          {"vps_id",
           "ID of the server instance to take the snapshot from. A change replaces the snapshot; "
           "not read back, so an import takes the configured value."},
          {"description",
           "Free text; unset gives an empty description. A change replaces the snapshot."},
          {"date_created", "Creation time, as the service reports it."},
          {"size", "Image size, as the service reports it (bytes, as text)."},
          {"status", "`pending` while the service makes the image, then `complete`."},
          {"os_id", "ID of the operating system of the image, as text."},
          {"app_id", "ID of the application of the image, as text."},
      });
  // No update callback is set, since a change to either input, vps_id or description, replaces the
  // snapshot. An input that can change in place would need one.
  r.Create = resourceNimboSnapshotCreate;
  r.Read = resourceNimboSnapshotRead;
  r.Delete = resourceNimboSnapshotDelete;
  r.Importer = true;
  // The service does not say which server a snapshot was taken from.
  r.UnreadInputs = {"vps_id"};
  return r;
}

}  // namespace nimbo
