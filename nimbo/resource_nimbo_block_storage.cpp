/*
 * Manages a block storage volume and its attachment to a server. The service is asked for its list
 * of volumes, and the entry with the ID in state is the source of truth for reads and for deciding
 * whether a detach is needed. Create and update treat the attachment as a separate last step in
 * partial-state mode, so a failure there doesn't lose what was done before it. Detaching comes
 * before attaching elsewhere and before deleting. Successful creates and updates finish by reading
 * the volume again.
 */
#include "nimbo/resource_nimbo_block_storage.h"

#include <string>

#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

// The attributes a create has settled once the volume exists and has been
// read; only the attachment is left to do.
const char* const kCreated[] = {"size_gb",        "region_id", "date_created",
                                "cost_per_month", "status",    "label"};

// Scans the whole list for the volume's ID. A failed listing is returned as an error, and only a
// successful listing without the volume makes state forget it.
Error resourceNimboBlockStorageRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto volumes = (*client)->BlockStorage->List(callContext(d));
  if (!volumes.ok()) return volumes.error().Prefixed("Error getting block storage: ");
  for (const nimbokit::BlockStorage& v : *volumes) {
    if (v.BlockStorageID != d.Id()) continue;
    // Writes every attribute of the schema, attached_id included, so an attachment changed outside
    // this program shows up as a difference from the configuration.
    return d.SetAll({
        {"date_created", v.DateCreated},
        {"cost_per_month", v.CostPerMonth},
        {"status", v.Status},
        {"size_gb", v.SizeGB},
        {"region_id", v.RegionID},
        {"attached_id", v.InstanceID},
        {"label", v.Label},
    });
  }
  forgetGone(d, "Nimbo block storage (" + d.Id() + ") not found");
  return {};
}

// Calls the service and leaves d's attributes alone; recording the new attachment is up to the
// caller, which differs between create and update.
Error attach(ResourceData& d, const nimbokit::Client& client, const std::string& server_id) {
  tfsdk::Log("[INFO] Attaching block storage (" + d.Id() + ")");
  if (auto err = client.BlockStorage->Attach(callContext(d), d.Id(), server_id)) {
    return err.Prefixed("Error attaching block storage (" + d.Id() + "): ");
  }
  return {};
}

// Sends the request without asking whether the volume is attached. Both update and delete go
// through detachIfAttached, which asks first.
Error detach(ResourceData& d, const nimbokit::Client& client) {
  tfsdk::Log("[INFO] Detaching block storage (" + d.Id() + ")");
  if (auto err = client.BlockStorage->Detach(callContext(d), d.Id())) {
    return err.Prefixed("Error detaching block storage (" + d.Id() + "): ");
  }
  return {};
}

// The server the service lists the volume attached to ("" when none).
Result<std::string> listedAttachment(const ResourceData& d, const nimbokit::Client& client) {
  auto volumes = client.BlockStorage->List(callContext(d));
  if (!volumes.ok()) return volumes.error().Prefixed("Error getting block storage: ");
  for (const nimbokit::BlockStorage& v : *volumes) {
    if (v.BlockStorageID == d.Id()) return v.InstanceID;
  }
  return std::string();
}

// Detaches the volume if the service still lists it attached: a server
// that was destroyed (or replaced) has already let go of it.
Error detachIfAttached(ResourceData& d, const nimbokit::Client& client) {
  auto attached = listedAttachment(d, client);
  if (!attached.ok()) return attached.error();
  // Success without a call: the wanted result, a volume attached to nothing, already holds. A
  // failed listing is returned above and isn't taken for "not attached".
  if (attached->empty()) {
    tfsdk::Log("[INFO] Block storage (" + d.Id() + ") is not attached any more");
    return {};
  }
  return detach(d, client);
}

// Creates the volume, then attaches it if a server was asked for. The create call has no server
// argument, so the attachment needs the new volume's ID and a second call.
Error resourceNimboBlockStorageCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string label = d.GetOk("label").second ? d.GetString("label") : "";
  auto created = (*client)->BlockStorage->Create(callContext(d), d.GetInt("region_id"),
                                                 d.GetInt("size_gb"), label);
  if (!created.ok()) return created.error().Prefixed("Error creating block storage: ");
  // Set before anything else can fail, so that a later error leaves a volume that state can find.
  // The attach call uses this ID as well.
  d.SetId(created->BlockStorageID);
  tfsdk::Log("[INFO] Block Storage ID: " + d.Id());

  const auto [server, attach_wanted] = d.GetOk("attached_id");
  if (attach_wanted) {
    // The volume exists from here on: if the attach fails, it stays in
    // state as created, unattached, and the next plan attaches it. The
    // attach names the volume by the ID the create gave, listed yet or not.
    const std::string server_id = server.AsString();
    // This read writes attached_id as the service lists it, which is why the wanted server ID was
    // taken from d beforehand.
    auto listed = readCreated(d, meta, resourceNimboBlockStorageRead, "block storage");
    if (!listed.ok()) return listed.error();
    d.Partial(true);
    // Marks what the read has just filled in. attached_id is left out until the attach has
    // succeeded.
    for (const char* name : kCreated) d.SetPartial(name);
    if (auto err = attach(d, **client, server_id)) {
      // A new volume is attached to nothing.
      if (auto set = d.Set("attached_id", "")) return set;
      return err;
    }
    d.SetPartial("attached_id");
    d.Partial(false);
  }
  // Runs with or without an attachment. After an attach it is the second read and picks up the
  // values the service lists now.
  return readAfterCreate(d, meta, resourceNimboBlockStorageRead, "block storage");
}

// Runs label, size and attachment in that order. Each attribute is marked once its call has
// succeeded, so with a failed resize the new label is saved while size_gb and attached_id are not.
Error resourceNimboBlockStorageUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::BlockStorageService& volumes = *(*client)->BlockStorage;
  const std::string id = d.Id();
  d.Partial(true);

  if (d.HasChange("label")) {
    tfsdk::Log("[INFO] Updating block storage label (" + id + ")");
    if (auto err = volumes.SetLabel(callContext(d), id, d.GetString("label"))) {
      return err.Prefixed("Error setting block storage label (" + id + "): ");
    }
    d.SetPartial("label");
  }
  if (d.HasChange("size_gb")) {
    tfsdk::Log("[INFO] Resizing block storage (" + id + ")");
    if (auto err = volumes.Resize(callContext(d), id, d.GetInt("size_gb"))) {
      return err.Prefixed("Error resizing block storage (" + id + "): ");
    }
    d.SetPartial("size_gb");
  }
  if (d.HasChange("attached_id")) {
    // Null and empty both mean no server. A move from "a" to "b" detaches and then attaches, a
    // change from "" to "b" only attaches, and one from "a" to "" only detaches.
    auto [old_value, new_value] = d.GetChange("attached_id");
    const std::string old_server = old_value.IsNull() ? "" : old_value.AsString();
    const std::string new_server = new_value.IsNull() ? "" : new_value.AsString();
    if (!old_server.empty()) {
      // The old server's ID only tells that a detach may be needed; the service's own list
      // decides. Without that check, a server already destroyed would make the detach fail and
      // block the new attachment.
      if (auto err = detachIfAttached(d, **client)) return err;
      // Detached: should the attach below fail, state says so.
      if (auto err = d.Set("attached_id", "")) return err;
      // Marked before the attach, so that the completed detach is saved even when the next call
      // fails.
      d.SetPartial("attached_id");
    }
    if (!new_server.empty()) {
      if (auto err = attach(d, **client, new_server)) return err;
    }
    d.SetPartial("attached_id");
  }
  d.Partial(false);
  // After a move, attached_id in d was emptied by the detach step; this read fills in the server
  // the service lists.
  return resourceNimboBlockStorageRead(d, meta);
}

// Ends without deleting if the listing or the detach fails, so the volume stays in state and the
// delete can be tried again.
Error resourceNimboBlockStorageDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Deleting block storage: " + id);
  // The service refuses to delete an attached volume: detach it first, as
  // the service lists it now (the state may be older).
  if (auto err = detachIfAttached(d, **client)) return err;
  if (auto err = (*client)->BlockStorage->Delete(callContext(d), id)) {
    return err.Prefixed("Error deleting block storage (" + id + "): ");
  }
  return {};
}

}  // namespace

// Only region_id has ForceNew; size_gb, attached_id and label are the changes the update carries
// out in place. An input added without ForceNew needs a step there.
Resource resourceNimboBlockStorage() {
  return Resource{
      .Schema =
          {
              {"size_gb",
               {.Type = ValueType::kInt,
                .Required = true,
                .Description = "Size of the volume, in GB. A change resizes the volume in place; "
                               "the service only grows a volume, so a smaller size is refused."}},
              {"region_id",
               {.Type = ValueType::kInt,
                .Required = true,
                .ForceNew = true,
                .Description = "ID of the region that holds the volume (`DCID`); it must offer "
                               "block storage, and a server the volume attaches to must be in "
                               "it. A change replaces the volume."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"cost_per_month",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Monthly cost, as the service reports it; a resize may change it."}},
              {"status",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description =
                    "The service's status word for the volume, recorded, never waited on."}},
              {"attached_id",
               {.Type = ValueType::kString,
                .Optional = true,
                .Description = "ID of the server the volume is attached to; empty or unset: not "
                               "attached. A change detaches and attaches in place."}},
              {"label",
               {.Type = ValueType::kString,
                .Optional = true,
                .Description = "The volume's label. Changed in place."}},
          },
      .Create = resourceNimboBlockStorageCreate,
      .Read = resourceNimboBlockStorageRead,
      .Update = resourceNimboBlockStorageUpdate,
      .Delete = resourceNimboBlockStorageDelete,
      .Importer = true,
      // A resize is charged by size.
      .UpdateEffects = {{.When = {"size_gb"}, .Alters = {"cost_per_month"}}},
      .Description = "A block storage volume, optionally attached to a server",
      .IdDescription = "The volume's ID (`SUBID`).",
  };
}

}  // namespace nimbo
