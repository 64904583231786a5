#include "nimbo/resource_nimbo_reserved_ip.h"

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

// A double-quoted string with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

tfsdk::schema::SchemaMap reservedIPSchema() {
  Schema region =
      attribute(ValueType::kInt,
                "ID of the region (`DCID`); a server the address attaches to must be in it. "
                "A change replaces the reservation.");
  region.Required = true;
  region.ForceNew = true;
  Schema type = attribute(
      ValueType::kString,
      "Address family: `v4` (one IPv4 address) or `v6` (an IPv6 subnet). A change replaces "
      "the reservation.");
  type.Required = true;
  type.ForceNew = true;
  type.ValidateFunc = validateNimboReservedIPType;
  Schema label =
      attribute(ValueType::kString, "The reservation's label. A change replaces the reservation.");
  label.Optional = true;
  label.ForceNew = true;
  Schema attached = attribute(ValueType::kString,
                              "ID of the server the address is attached to; empty or unset: not "
                              "attached. A change detaches and attaches in place.");
  attached.Optional = true;
  Schema subnet =
      attribute(ValueType::kString,
                "The reserved address (for an IPv6 subnet, its network address); attach, "
                "detach and delete name the reservation by it.");
  subnet.Computed = true;
  Schema size = attribute(ValueType::kInt, "Prefix length of the reservation.");
  size.Computed = true;
  return {
      {"region_id", region},     {"ip_type", type},  {"label", label},
      {"attached_id", attached}, {"subnet", subnet}, {"subnet_size", size},
  };
}

Error resourceNimboReservedIPRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto reserved = (*client)->ReservedIP->List(ctx(d));
  if (!reserved.ok()) return Errorf("Error getting Reserved IPs: " + reserved.error().message());
  for (const nimbokit::ReservedIP& r : *reserved) {
    if (r.ReservedIPID != d.Id()) continue;
    d.Set("region_id", r.RegionID);
    d.Set("ip_type", r.IPType);
    d.Set("subnet", r.Subnet);
    d.Set("subnet_size", r.SubnetSize);
    d.Set("label", r.Label);
    d.Set("attached_id", r.AttachedID);
    return {};
  }
  tfsdk::Log("[WARN] Nimbo Reserved IP (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

// The server the service lists the reservation attached to ("" when none,
// as after that server was destroyed).
tfsdk::Result<std::string> listedAttachment(const ResourceData& d, const nimbokit::Client& client) {
  auto reserved = client.ReservedIP->List(ctx(d));
  if (!reserved.ok()) return Errorf("Error getting Reserved IPs: " + reserved.error().message());
  for (const nimbokit::ReservedIP& r : *reserved) {
    if (r.ReservedIPID == d.Id()) return r.AttachedID;
  }
  return std::string();
}

// The address that names the reservation in attach, detach and delete: the
// one in state, or, for a reservation kept from a create before the service
// listed it, the one the listing gives now. Never "" (nothing is sent then).
tfsdk::Result<std::string> knownSubnet(const ResourceData& d, const std::string& state_subnet,
                                       const nimbokit::Client& client) {
  if (!state_subnet.empty()) return state_subnet;
  auto reserved = client.ReservedIP->List(ctx(d));
  if (!reserved.ok()) return Errorf("Error getting Reserved IPs: " + reserved.error().message());
  for (const nimbokit::ReservedIP& r : *reserved) {
    if (r.ReservedIPID == d.Id() && !r.Subnet.empty()) return r.Subnet;
  }
  return Errorf("reserved IP " + d.Id() + " is not listed, so its address is not known");
}

Error resourceNimboReservedIPCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string label = d.GetOk("label").second ? d.GetString("label") : "";
  auto created =
      (*client)->ReservedIP->Create(ctx(d), d.GetInt("region_id"), d.GetString("ip_type"), label);
  if (!created.ok()) return Errorf("Error creating reserved IP: " + created.error().message());
  d.SetId(created->ReservedIPID);
  tfsdk::Log("[INFO] Reserved IP ID: " + d.Id());

  const auto [server, attach_wanted] = d.GetOk("attached_id");
  if (attach_wanted) {
    const std::string server_id = server.AsString();
    auto listed = readCreated(d, meta, resourceNimboReservedIPRead, "Reserved IP");
    if (!listed.ok()) {
      return Errorf("Error occured while creating reservedIP : " + listed.error().message());
    }
    // The attach names the reservation by its address, which only the
    // listing tells. Unlisted, the reservation is kept unattached (the
    // failed create leaves it in state) rather than sent with no address.
    if (!*listed) {
      d.Set("attached_id", "");
      return Errorf("Error attaching reserved IP: reserved IP " + d.Id() +
                    " is not listed yet, so its address is not known; it was not attached");
    }
    if (auto err = (*client)->ReservedIP->Attach(ctx(d), d.GetString("subnet"), server_id)) {
      return Errorf("Error attaching reserved IP: " + err.message());
    }
  }
  return readAfterCreate(d, meta, resourceNimboReservedIPRead, "Reserved IP");
}

Error resourceNimboReservedIPUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  if (d.HasChange("attached_id")) {
    const std::string id = d.Id();
    tfsdk::Log("[INFO] Updating Reserved IP: " + id);
    // The subnet names the reservation; it comes from state, where the
    // create or import's read put it.
    auto [old_subnet, planned_subnet] = d.GetChange("subnet");
    auto known = knownSubnet(d, old_subnet.IsNull() ? "" : old_subnet.AsString(), **client);
    if (!known.ok()) {
      return Errorf("Error updating Reserved IP (" + id + "): " + known.error().message() +
                    "; nothing was sent");
    }
    const std::string subnet = *known;
    auto [old_value, new_value] = d.GetChange("attached_id");
    const std::string old_server = old_value.IsNull() ? "" : old_value.AsString();
    const std::string new_server = new_value.IsNull() ? "" : new_value.AsString();
    if (!old_server.empty()) {
      auto attached = listedAttachment(d, **client);
      if (!attached.ok()) return attached.error();
      if (attached->empty()) {
        tfsdk::Log("[INFO] Reserved IP (" + id + ") is not attached any more");
      } else if (auto err = (*client)->ReservedIP->Detach(ctx(d), subnet, old_server)) {
        return Errorf("Error detaching Reserved IP (" + id + "): " + err.message());
      }
    }
    if (!new_server.empty()) {
      if (auto err = (*client)->ReservedIP->Attach(ctx(d), subnet, new_server)) {
        return Errorf("Error attaching Reserved IP (" + id + "): " + err.message());
      }
    }
  }
  return resourceNimboReservedIPRead(d, meta);
}

Error resourceNimboReservedIPDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting Reserved IP: " + d.Id());
  auto subnet = knownSubnet(d, d.GetString("subnet"), **client);
  if (!subnet.ok()) {
    return Errorf("Error destroying Reserved IP (" + d.Id() + "): " + subnet.error().message() +
                  "; it was not deleted");
  }
  if (auto err = (*client)->ReservedIP->Delete(ctx(d), *subnet)) {
    return Errorf("Error destroying Reserved IP (" + d.Id() + "): " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::schema::ValidationResult validateNimboReservedIPType(const tfsdk::schema::Value& value,
                                                            const std::string& key) {
  tfsdk::schema::ValidationResult result;
  const std::string text = value.IsNull() || !value.IsKnown() ? "" : value.AsString();
  if (text != "v4" && text != "v6") {
    result.Errors.push_back(Errorf(quoted(key) + " must be either 'v4' or 'v6', got: " + text));
  }
  return result;
}

tfsdk::schema::Resource resourceNimboReservedIP() {
  tfsdk::schema::Resource r;
  r.Description = "A reserved IPv4 address or IPv6 subnet, optionally attached to a server";
  r.Schema = reservedIPSchema();
  r.Create = resourceNimboReservedIPCreate;
  r.Read = resourceNimboReservedIPRead;
  r.Update = resourceNimboReservedIPUpdate;
  r.Delete = resourceNimboReservedIPDelete;
  r.Importer = true;
  return r;
}

}  // namespace nimbo
