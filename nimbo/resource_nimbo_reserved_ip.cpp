/*
 * Reserves an IP address, optionally attaches it to a server, moves the attachment on update and
 * releases the reservation on delete. Two keys are in play: the listing is searched by the
 * reservation's ID, while attach, detach and delete requests name it by its subnet. Create
 * therefore reads the listing before it attaches, and update and delete settle the address before
 * they send a change. Create and update finish with a read, so the state records the attachment
 * the listing shows.
 */
#include "nimbo/resource_nimbo_reserved_ip.h"

#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

// A double-quoted string with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash is written before the character it escapes, so `a"b` becomes `"a\"b"`.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `attached_id` is taken from the listing too, so an attachment changed outside this resource
// shows up as a difference from the configuration.
Error resourceNimboReservedIPRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto reserved = (*client)->ReservedIP->List(callContext(d));
  if (!reserved.ok()) return reserved.error().Prefixed("Error getting Reserved IPs: ");
  for (const nimbokit::ReservedIP& r : *reserved) {
    if (r.ReservedIPID != d.Id()) continue;
    return d.SetAll({
        {"region_id", r.RegionID},
        {"ip_type", r.IPType},
        {"subnet", r.Subnet},
        {"subnet_size", r.SubnetSize},
        {"label", r.Label},
        {"attached_id", r.AttachedID},
    });
  }
  forgetGone(d, "Nimbo Reserved IP (" + d.Id() + ") not found");
  return {};
}

// The server the service lists the reservation attached to ("" when none,
// as after that server was destroyed).
tfsdk::Result<std::string> listedAttachment(const ResourceData& d, const nimbokit::Client& client) {
  auto reserved = client.ReservedIP->List(callContext(d));
  if (!reserved.ok()) return reserved.error().Prefixed("Error getting Reserved IPs: ");
  for (const nimbokit::ReservedIP& r : *reserved) {
    if (r.ReservedIPID == d.Id()) return r.AttachedID;
  }
  // An unlisted reservation gives the same empty text as an unattached one, so the caller cannot
  // tell the two apart.
  return std::string();
}

// The address that names the reservation in attach, detach and delete: the
// one in state, or, for a reservation kept from a create before the service
// listed it, the one the listing gives now. Never "" (nothing is sent then).
tfsdk::Result<std::string> knownSubnet(const ResourceData& d, const std::string& state_subnet,
                                       const nimbokit::Client& client) {
  // An address held in state is used as it is, which saves a listing request.
  if (!state_subnet.empty()) return state_subnet;
  auto reserved = client.ReservedIP->List(callContext(d));
  if (!reserved.ok()) return reserved.error().Prefixed("Error getting Reserved IPs: ");
  for (const nimbokit::ReservedIP& r : *reserved) {
    // An entry with the right ID but no address yet is passed over, so that case ends in the error
    // below rather than in an empty result.
    if (r.ReservedIPID == d.Id() && !r.Subnet.empty()) return r.Subnet;
  }
  return Error::New("reserved IP " + d.Id() + " is not listed, so its address is not known");
}

Error resourceNimboReservedIPCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string label = d.GetOk("label").second ? d.GetString("label") : "";
  auto created = (*client)->ReservedIP->Create(callContext(d), d.GetInt("region_id"),
                                               d.GetString("ip_type"), label);
  if (!created.ok()) return created.error().Prefixed("Error creating reserved IP: ");
  // From here on a failure returns with the ID set, so the reservation is not lost when the attach
  // or a read fails.
  d.SetId(created->ReservedIPID);
  tfsdk::Log("[INFO] Reserved IP ID: " + d.Id());

  const auto [server, attach_wanted] = d.GetOk("attached_id");
  if (attach_wanted) {
    // The wanted server is copied before the read below, because that read overwrites
    // `attached_id` with what the listing shows, and the reservation is not attached yet.
    const std::string server_id = server.AsString();
    // There are three outcomes: an error, true when the reservation was listed and its attributes
    // recorded, and false when it is not listed yet.
    auto listed = readCreated(d, meta, resourceNimboReservedIPRead, "Reserved IP");
    if (!listed.ok()) {
      return listed.error().Prefixed("Error occured while creating reservedIP : ");
    }
    // The attach names the reservation by its address, which only the
    // listing tells. Unlisted, the reservation is kept unattached (the
    // failed create leaves it in state) rather than sent with no address.
    if (!*listed) {
      // Clears the planned server, which would otherwise stay in state as an attachment that was
      // not made.
      if (auto err = d.Set("attached_id", "")) return err;
      return Error::New("Error attaching reserved IP: reserved IP " + d.Id() +
                        " is not listed yet, so its address is not known; it was not attached");
    }
    // `subnet` was filled in by the read just above; before that read the create has no address to
    // send.
    if (auto err =
            (*client)->ReservedIP->Attach(callContext(d), d.GetString("subnet"), server_id)) {
      return err.Prefixed("Error attaching reserved IP: ");
    }
  }
  // The read before the attach recorded the reservation as it was then, so a second one is needed
  // to pick up the new attachment.
  return readAfterCreate(d, meta, resourceNimboReservedIPRead, "Reserved IP");
}

Error resourceNimboReservedIPUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // `attached_id` is the one settable attribute that does not force replacement, so it is the only
  // change handled here; without it the update is just a read.
  if (d.HasChange("attached_id")) {
    const std::string id = d.Id();
    tfsdk::Log("[INFO] Updating Reserved IP: " + id);
    // The subnet names the reservation; it comes from state, where the
    // create or import's read put it.
    auto [old_subnet, planned_subnet] = d.GetChange("subnet");
    // The old side of the change is used, since that is the address in state. A null becomes empty
    // text, which makes knownSubnet ask the listing.
    auto known = knownSubnet(d, old_subnet.IsNull() ? "" : old_subnet.AsString(), **client);
    if (!known.ok()) {
      return known.error()
          .Prefixed("Error updating Reserved IP (" + id + "): ")
          .Suffixed("; nothing was sent");
    }
    const std::string subnet = *known;
    auto [old_value, new_value] = d.GetChange("attached_id");
    const std::string old_server = old_value.IsNull() ? "" : old_value.AsString();
    const std::string new_server = new_value.IsNull() ? "" : new_value.AsString();
    if (!old_server.empty()) {
      // The state may be out of date, for example when the old server has been destroyed. Asking
      // the listing first avoids a detach request for an attachment that no longer exists, whose
      // failure would block the new attach.
      auto attached = listedAttachment(d, **client);
      if (!attached.ok()) return attached.error();
      if (attached->empty()) {
        tfsdk::Log("[INFO] Reserved IP (" + id + ") is not attached any more");
      } else if (auto err = (*client)->ReservedIP->Detach(callContext(d), subnet, old_server)) {
        return err.Prefixed("Error detaching Reserved IP (" + id + "): ");
      }
    }
    // Reached once the old attachment is gone or there was none; a failed detach has already
    // returned. Going from server A to B sends a detach and then an attach, from A to empty only
    // the detach, and from empty to B only the attach.
    if (!new_server.empty()) {
      if (auto err = (*client)->ReservedIP->Attach(callContext(d), subnet, new_server)) {
        return err.Prefixed("Error attaching Reserved IP (" + id + "): ");
      }
    }
  }
  return resourceNimboReservedIPRead(d, meta);
}

Error resourceNimboReservedIPDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting Reserved IP: " + d.Id());
  // A reservation with no address in state and none in the listing stops here with an error, so a
  // delete request is not sent without an address.
  auto subnet = knownSubnet(d, d.GetString("subnet"), **client);
  if (!subnet.ok()) {
    return subnet.error()
        .Prefixed("Error destroying Reserved IP (" + d.Id() + "): ")
        .Suffixed("; it was not deleted");
  }
  if (auto err = (*client)->ReservedIP->Delete(callContext(d), *subnet)) {
    return err.Prefixed("Error destroying Reserved IP (" + d.Id() + "): ");
  }
  return {};
}

}  // namespace

tfsdk::schema::ValidationResult validateNimboReservedIPType(const Value& value,
                                                            const std::string& key) {
  tfsdk::schema::ValidationResult result;
  // Null and unknown are replaced by empty text so that `AsString` is called only on a known
  // value. The comparison below is exact: "V4" and "ipv4" are refused, and so is empty text.
  const std::string text = value.IsNull() || !value.IsKnown() ? "" : value.AsString();
  if (text != "v4" && text != "v6") {
    result.Errors.push_back(
        Error::InvalidInput(quoted(key) + " must be either 'v4' or 'v6', got: " + text));
  }
  return result;
}

// `attached_id` has no ForceNew, which is why this resource has an Update callback. `subnet` is
// computed, so its value comes from the listing and not from the configuration.
Resource resourceNimboReservedIP() {
  return Resource{
      .Schema =
          {
              {"region_id",
               {.Type = ValueType::kInt,
                .Required = true,
                .ForceNew = true,
                .Description = "ID of the region (`DCID`); a server the address attaches to must "
                               "be in it. A change replaces the reservation."}},
              {"ip_type",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .ValidateFunc = validateNimboReservedIPType,
                .Description = "Address family: `v4` (one IPv4 address) or `v6` (an IPv6 "
                               "subnet). A change replaces the reservation."}},
              {"label",
               {.Type = ValueType::kString,
                .Optional = true,
                .ForceNew = true,
                .Description = "The reservation's label. A change replaces the reservation."}},
              {"attached_id",
               {.Type = ValueType::kString,
                .Optional = true,
                .Description = "ID of the server the address is attached to; empty or unset: not "
                               "attached. A change detaches and attaches in place."}},
              {"subnet",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The reserved address (for an IPv6 subnet, its network address); "
                               "attach, detach and delete name the reservation by it."}},
              {"subnet_size",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Prefix length of the reservation."}},
          },
      .Create = resourceNimboReservedIPCreate,
      .Read = resourceNimboReservedIPRead,
      .Update = resourceNimboReservedIPUpdate,
      .Delete = resourceNimboReservedIPDelete,
      .Importer = true,
      .Description = "A reserved IPv4 address or IPv6 subnet, optionally attached to a server",
      .IdDescription = "The reservation's ID (`SUBID`).",
  };
}

}  // namespace nimbo
