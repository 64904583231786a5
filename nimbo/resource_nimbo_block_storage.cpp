#include "nimbo/resource_nimbo_block_storage.h"

#include <string>
#include <utility>

#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/resource_data.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

Schema attribute(ValueType type, std::string description) {
  Schema s;
  s.Type = type;
  s.Description = std::move(description);
  return s;
}

tfsdk::schema::SchemaMap blockStorageSchema() {
  Schema size =
      attribute(ValueType::kInt,
                "Size of the volume, in GB. A change resizes the volume in place; the service "
                "only grows a volume, so a smaller size is refused.");
  size.Required = true;
  Schema region =
      attribute(ValueType::kInt,
                "ID of the region that holds the volume (`DCID`); it must offer block storage, "
                "and a server the volume attaches to must be in it. A change replaces the "
                "volume.");
  region.Required = true;
  region.ForceNew = true;
  Schema attached = attribute(ValueType::kString,
                              "ID of the server the volume is attached to; empty or unset: not "
                              "attached. A change detaches and attaches in place.");
  attached.Optional = true;
  Schema label = attribute(ValueType::kString, "The volume's label. Changed in place.");
  label.Optional = true;
  auto computed = [](std::string description) {
    Schema s = attribute(ValueType::kString, std::move(description));
    s.Computed = true;
    return s;
  };
  return {
      {"size_gb", size},
      {"region_id", region},
      {"date_created", computed("Creation time, as the service reports it.")},
      {"cost_per_month",
       computed("Monthly cost, as the service reports it; a resize may change it.")},
      {"status", computed("The service's status word for the volume, recorded, never waited on.")},
      {"attached_id", attached},
      {"label", label},
  };
}

// The attributes a create has settled once the volume exists and has been
// read; only the attachment is left to do.
const char* const kCreated[] = {"size_gb",        "region_id", "date_created",
                                "cost_per_month", "status",    "label"};

Error resourceNimboBlockStorageRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto volumes = (*client)->BlockStorage->List(ctx(d));
  if (!volumes.ok()) return Errorf("Error getting block storage: " + volumes.error().message());
  for (const nimbokit::BlockStorage& v : *volumes) {
    if (v.BlockStorageID != d.Id()) continue;
    d.Set("date_created", v.DateCreated);
    d.Set("cost_per_month", v.CostPerMonth);
    d.Set("status", v.Status);
    d.Set("size_gb", v.SizeGB);
    d.Set("region_id", v.RegionID);
    d.Set("attached_id", v.InstanceID);
    d.Set("label", v.Label);
    return {};
  }
  tfsdk::Log("[WARN] Nimbo block storage (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error attach(ResourceData& d, const nimbokit::Client& client, const std::string& server_id) {
  tfsdk::Log("[INFO] Attaching block storage (" + d.Id() + ")");
  if (auto err = client.BlockStorage->Attach(ctx(d), d.Id(), server_id)) {
    return Errorf("Error attaching block storage (" + d.Id() + "): " + err.message());
  }
  return {};
}

Error detach(ResourceData& d, const nimbokit::Client& client) {
  tfsdk::Log("[INFO] Detaching block storage (" + d.Id() + ")");
  if (auto err = client.BlockStorage->Detach(ctx(d), d.Id())) {
    return Errorf("Error detaching block storage (" + d.Id() + "): " + err.message());
  }
  return {};
}

// The server the service lists the volume attached to ("" when none).
tfsdk::Result<std::string> listedAttachment(const ResourceData& d, const nimbokit::Client& client) {
  auto volumes = client.BlockStorage->List(ctx(d));
  if (!volumes.ok()) return Errorf("Error getting block storage: " + volumes.error().message());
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
  if (attached->empty()) {
    tfsdk::Log("[INFO] Block storage (" + d.Id() + ") is not attached any more");
    return {};
  }
  return detach(d, client);
}

Error resourceNimboBlockStorageCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string label = d.GetOk("label").second ? d.GetString("label") : "";
  auto created =
      (*client)->BlockStorage->Create(ctx(d), d.GetInt("region_id"), d.GetInt("size_gb"), label);
  if (!created.ok()) return Errorf("Error creating block storage: " + created.error().message());
  d.SetId(created->BlockStorageID);
  tfsdk::Log("[INFO] Block Storage ID: " + d.Id());

  const auto [server, attach_wanted] = d.GetOk("attached_id");
  if (attach_wanted) {
    // The volume exists from here on: if the attach fails, it stays in
    // state as created, unattached, and the next plan attaches it. The
    // attach names the volume by the ID the create gave, listed yet or not.
    const std::string server_id = server.AsString();
    auto listed = readCreated(d, meta, resourceNimboBlockStorageRead, "block storage");
    if (!listed.ok()) return listed.error();
    d.Partial(true);
    for (const char* name : kCreated) d.SetPartial(name);
    if (auto err = attach(d, **client, server_id)) {
      d.Set("attached_id", "");  // a new volume is attached to nothing
      return err;
    }
    d.SetPartial("attached_id");
    d.Partial(false);
  }
  return readAfterCreate(d, meta, resourceNimboBlockStorageRead, "block storage");
}

Error resourceNimboBlockStorageUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::BlockStorageService& volumes = *(*client)->BlockStorage;
  const std::string id = d.Id();
  d.Partial(true);

  if (d.HasChange("label")) {
    tfsdk::Log("[INFO] Updating block storage label (" + id + ")");
    if (auto err = volumes.SetLabel(ctx(d), id, d.GetString("label"))) {
      return Errorf("Error setting block storage label (" + id + "): " + err.message());
    }
    d.SetPartial("label");
  }
  if (d.HasChange("size_gb")) {
    tfsdk::Log("[INFO] Resizing block storage (" + id + ")");
    if (auto err = volumes.Resize(ctx(d), id, d.GetInt("size_gb"))) {
      return Errorf("Error resizing block storage (" + id + "): " + err.message());
    }
    d.SetPartial("size_gb");
  }
  if (d.HasChange("attached_id")) {
    auto [old_value, new_value] = d.GetChange("attached_id");
    const std::string old_server = old_value.IsNull() ? "" : old_value.AsString();
    const std::string new_server = new_value.IsNull() ? "" : new_value.AsString();
    if (!old_server.empty()) {
      if (auto err = detachIfAttached(d, **client)) return err;
      // Detached: should the attach below fail, state says so.
      d.Set("attached_id", "");
      d.SetPartial("attached_id");
    }
    if (!new_server.empty()) {
      if (auto err = attach(d, **client, new_server)) return err;
    }
    d.SetPartial("attached_id");
  }
  d.Partial(false);
  return resourceNimboBlockStorageRead(d, meta);
}

Error resourceNimboBlockStorageDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Deleting block storage: " + id);
  // The service refuses to delete an attached volume: detach it first, as
  // the service lists it now (the state may be older).
  if (auto err = detachIfAttached(d, **client)) return err;
  if (auto err = (*client)->BlockStorage->Delete(ctx(d), id)) {
    return Errorf("Error deleting block storage (" + id + "): " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource resourceNimboBlockStorage() {
  tfsdk::schema::Resource r;
  r.Description = "A block storage volume, optionally attached to a server";
  r.Schema = blockStorageSchema();
  r.Create = resourceNimboBlockStorageCreate;
  r.Read = resourceNimboBlockStorageRead;
  r.Update = resourceNimboBlockStorageUpdate;
  r.Delete = resourceNimboBlockStorageDelete;
  r.Importer = true;
  // A resize is charged by size.
  r.UpdateEffects = {{{"size_gb"}, {"cost_per_month"}}};
  return r;
}

}  // namespace nimbo
