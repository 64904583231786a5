/*
 * Turns a bare-metal server's planned attributes into service calls and copies the service's
 * record back into state. One install-source rule serves validation and creation alike: the given
 * sources are collected, checked for exactly one, and the request is built from the one left.
 * Creation and an application or OS change poll through a refresh closure until the status is
 * active, and a successful create or update ends in the shared read. The ID must be set before the
 * waiter is built, because the closure copies it. Update saves its steps one by one in
 * partial-state mode.
 */
#include "nimbo/resource_nimbo_bare_metal_server.h"

#include <utility>

#include "nimbo/server_common.h"

namespace nimbo {
namespace {

using tfsdk::schema::RefreshResult;

// OS IDs that stand for "installed from something other than an OS image".
constexpr const char* kApplicationOSID = "186";
// Both IDs work in two directions: a create request sends them in place of a real OS, and
// givenSources recognises them when a read has written them to os_id.
constexpr const char* kSnapshotOSID = "164";

const char* const kSources[] = {"os_id", "app_id", "snapshot_id"};

// Shared by the create and by the two reinstalling steps of the update, so a failed wait reads the
// same wherever it happens. It takes the server's ID from d, which must be set by then.
Error waitFailed(const ResourceData& d, const Error& err) {
  return err.Prefixed("Error while waiting for bare metal server (" + d.Id() +
                      ") to be in active state: ");
}

// Waits until the server is "active" (passing through "pending"); the last
// record or the waiter's error.
Result<std::any> waitForBareMetalServerActiveStatus(ResourceData& d, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for bare metal server (" + d.Id() + ") to have status of active");
  // The refresh function copies the ID out of d when it is built here, so d must already carry it.
  // The callers look only at the error and fetch the record again through the read.
  return serverWait(d, "active", {"pending"}, newBareMetalServerStatusStateRefresh(d, meta))
      .WaitForState();
}

// Serves as the read callback and as the last step of create and update. It finds the server by
// d.Id() alone, which is why an import needs no more than the ID.
Error resourceNimboBareMetalServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto server = (*client)->BareMetalServer->GetServer(callContext(d), d.Id());
  // Only a not-found error goes on to the branch that forgets the server. Any other failure, such
  // as a broken connection, is returned, so that a live server isn't dropped from state.
  if (!server.ok() && !server.error().Is(ErrorKind::kNotFound)) {
    return server.error().Prefixed("Error getting bare metal server: ");
  }
  // An empty reply ("[]") or another server's record is no server of this
  // ID: it is gone, as with "Invalid server".
  if (!server.ok() || server->BareMetalServerID != d.Id()) {
    // A server that is gone is no error: state forgets it and the read succeeds.
    forgetGone(d, "Removing bare metal server " + d.Id() + " because it is gone");
    return {};
  }

  const nimbokit::BareMetalServer& s = *server;
  // Inputs the record doesn't bring back, such as script_id, snapshot_id and user_data, are left
  // out here and keep their values. os_id and app_id are written whatever the install source was,
  // so a server made from an application gets an os_id in state too; givenSources allows for that.
  if (auto err = d.SetAll({
          {"os", s.Os},
          {"ram", s.RAM},
          {"disk", s.Disk},
          {"main_ip", s.MainIP},
          {"cpu_count", s.CPUs},
          {"region_id", s.RegionID},
          {"default_password", s.DefaultPassword},
          {"date_created", s.DateCreated},
          {"status", s.Status},
          {"netmask_v4", s.NetmaskV4},
          {"gateway_v4", s.GatewayV4},
          {"plan_id", s.BareMetalPlanID},
          {"label", s.Label},
          {"tag", s.Tag},
          {"os_id", s.OsID},
          {"app_id", s.AppID},
      })) {
    return err;
  }
  // The IPv6 networks are a list, unlike the single values above, so they are set in a separate
  // step whose error becomes the result of the read.
  return setV6Networks(d, s.V6Networks);
}

Error resourceNimboBareMetalServerCreate(ResourceData& d, const Meta& meta) {
  // The request is settled before a client is fetched, so a conflict between install sources ends
  // the create with nothing sent.
  auto request = bareMetalCreateRequest(d);
  if (!request.ok()) return request.error();
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto created = (*client)->BareMetalServer->Create(
      callContext(d), request->RegionID, request->PlanID, request->OsID, &request->Options);
  if (!created.ok()) return created.error().Prefixed("Error creating bare metal server: ");
  // The server exists from this point. Setting the ID before the wait lets a failed or interrupted
  // wait leave a server that state can still find, and the wait itself needs the ID.
  d.SetId(created->BareMetalServerID);
  tfsdk::Log("[INFO] Bare Metal Server ID: " + d.Id());

  auto active = waitForBareMetalServerActiveStatus(d, meta);
  if (!active.ok()) return waitFailed(d, active.error());
  // The reply to the create call is used for its ID only; the other attributes come from this
  // read, once the server is active.
  return resourceNimboBareMetalServerRead(d, meta);
}

// Applies the changes one after another. A failed step returns at once with partial mode still on,
// so only the attributes marked with SetPartial up to then count as saved. For example, if the
// label succeeds and the OS change fails, label is kept and os_id is not.
Error resourceNimboBareMetalServerUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::BareMetalServerService& servers = *(*client)->BareMetalServer;
  const std::string id = d.Id();

  d.Partial(true);
  if (askedToChange(d, "app_id")) {
    tfsdk::Log("[INFO] Changing bare metal server (" + id + ") application");
    if (auto err = servers.ChangeApp(callContext(d), id, d.GetString("app_id"))) {
      return err.Prefixed("Error changing bare metal server (" + id + ") application: ");
    }
    // The change call returning doesn't mean the installation is done. Waiting here keeps the
    // label, OS and later steps from running against a server that is still being installed.
    auto active = waitForBareMetalServerActiveStatus(d, meta);
    if (!active.ok()) return waitFailed(d, active.error());
    // Marked only after the wait, so an application whose installation didn't reach active isn't
    // recorded as done.
    d.SetPartial("app_id");
  }
  if (askedToChange(d, "label")) {
    tfsdk::Log("[INFO] Updating bare metal server label (" + id + ")");
    if (auto err = servers.SetLabel(callContext(d), id, d.GetString("label"))) {
      return err.Prefixed("Error updating bare metal server label (" + id + "): ");
    }
    // A label needs no wait, because it doesn't reinstall the server; the same goes for the tag
    // and user data below.
    d.SetPartial("label");
  }
  if (askedToChange(d, "os_id")) {
    tfsdk::Log("[INFO] Changing bare metal server (" + id + ") operating system");
    if (auto err = servers.ChangeOS(callContext(d), id, d.GetString("os_id"))) {
      return err.Prefixed("Error changing bare metal server (" + id + ") operating system: ");
    }
    // Same order as for the application: change, wait, then mark. The tag and user-data steps
    // start only once the server is active again.
    auto active = waitForBareMetalServerActiveStatus(d, meta);
    if (!active.ok()) return waitFailed(d, active.error());
    d.SetPartial("os_id");
  }
  if (askedToChange(d, "tag")) {
    tfsdk::Log("[INFO] Updating bare metal server (" + id + ") tag");
    if (auto err = servers.SetTag(callContext(d), id, d.GetString("tag"))) {
      return err.Prefixed("Error updating bare metal server (" + id + ") tag: ");
    }
    d.SetPartial("tag");
  }
  if (askedToChange(d, "user_data")) {
    tfsdk::Log("[INFO] Updating bare metal server (" + id + ") user_data");
    if (auto err = servers.SetUserData(callContext(d), id, d.GetString("user_data"))) {
      return err.Prefixed("Error updating bare metal server (" + id + ") user_data: ");
    }
    d.SetPartial("user_data");
  }
  // Partial mode must end before the read, so that everything the read writes is saved and not
  // just the attributes marked above.
  d.Partial(false);
  return resourceNimboBareMetalServerRead(d, meta);
}

// An empty Error reports success. Nothing here clears the ID or touches other attributes, so on
// failure d still describes the server.
Error resourceNimboBareMetalServerDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting bare metal server: " + d.Id());
  if (auto err = (*client)->BareMetalServer->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error deleting bare metal server (" + d.Id() + "): ");
  }
  return {};
}

}  // namespace

// Takes plain flags rather than resource data, so the rule depends on nothing but its argument.
// The map is sorted by name, which fixes the order in the message: with app_id and os_id both true
// it lists "[app_id os_id]".
Result<std::string> bareMetalServerOSCheck(const std::map<std::string, bool>& options) {
  std::vector<std::string> chosen;
  for (const auto& [name, set] : options) {
    if (set) chosen.push_back(name);
  }
  if (chosen.size() > 1) {
    std::string list;
    // The space goes in front of each name but the first, so the list has no leading or trailing
    // blank.
    for (const auto& name : chosen) list += (list.empty() ? "" : " ") + name;
    return Error::InvalidInput("Too many OS options have been selected: [" + list +
                               "] - please select one");
  }
  if (chosen.empty()) {
    return Error::InvalidInput("You must set one of the following: os_id, app_id, or snapshot_id");
  }
  // Exactly one name is left here, since the two checks above returned for more than one and for
  // none.
  return chosen.front();
}

namespace {

// The install sources given (known and set). What a read records counts
// as no source of its own, so that a configuration written from the state
// (an import's generated one) names one source: "0", the service's
// application ID of a server without one, and beside an application or a
// snapshot the OS ID that the service records for such an install.
std::map<std::string, bool> givenSources(const ResourceData& d) {
  std::map<std::string, bool> given;
  for (const char* name : kSources) {
    given[name] = d.IsKnown(name) && isSet(d, name) && d.GetString(name) != "0";
  }
  const std::string os = d.GetString("os_id");
  // The OS ID is discounted only beside its matching source. An os_id of "186" on its own still
  // counts as given, and so does "164" beside an application, which then fails as two sources.
  if ((given["app_id"] && os == kApplicationOSID) ||
      (given["snapshot_id"] && os == kSnapshotOSID)) {
    given["os_id"] = false;
  }
  return given;
}

}  // namespace

// Returns an empty list when the configuration is acceptable or can't be judged yet. Two known
// sources are an error even while a third is unknown, because a later value can't reduce their
// number.
std::vector<tfsdk::schema::ConfigError> validateBareMetalServerConfig(const ResourceData& c) {
  const std::map<std::string, bool> chosen = givenSources(c);
  std::string last;
  bool all_known = true;
  for (const char* name : kSources) all_known = all_known && c.IsKnown(name);
  // The error goes on the last source the message names.
  for (const auto& [name, set] : chosen) {
    // Overwriting on each hit leaves the last name in map order: with os_id and snapshot_id both
    // given, the error is attached to snapshot_id. With none given, last stays empty.
    if (set) last = name;
  }
  auto source = bareMetalServerOSCheck(chosen);
  if (source.ok()) return {};
  // None set yet, but one may still be known only at apply.
  if (last.empty() && !all_known) return {};
  // When no source is given and all three are known, last is empty and the error names no single
  // attribute.
  return {{last, source.error().message()}};
}

// Runs the source rule again on the planned values, since validation lets unknown ones pass. It
// only reads d and contacts no service, so it can fail without side effects.
Result<BareMetalCreateRequest> bareMetalCreateRequest(const ResourceData& d) {
  auto source = bareMetalServerOSCheck(givenSources(d));
  if (!source.ok()) return source.error();

  BareMetalCreateRequest r;
  nimbokit::BareMetalServerOptions& o = r.Options;
  o.StartupScriptID = d.GetString("script_id");
  o.EnableIPV6 = d.GetBool("enable_ipv6") ? "yes" : "no";
  o.Label = d.GetString("label");
  // The key list is copied only when it is set; otherwise the options keep their default for it.
  if (isSet(d, "ssh_key_ids")) o.SSHKeyIDs = d.GetStringList("ssh_key_ids");
  o.UserData = d.GetString("user_data");
  o.NotifyActivate = d.GetBool("notify_activate") ? "yes" : "no";
  o.Hostname = d.GetString("hostname");
  o.Tag = d.GetString("tag");
  // The OS ID is filled in for each source. An application "3" gives AppID "3" with OsID "186", a
  // snapshot gives SnapshotID with OsID "164", and a plain OS leaves both of those options
  // untouched.
  if (*source == "app_id") {
    o.AppID = d.GetString("app_id");
    r.OsID = kApplicationOSID;
  } else if (*source == "snapshot_id") {
    o.SnapshotID = d.GetString("snapshot_id");
    r.OsID = kSnapshotOSID;
  } else {
    r.OsID = d.GetString("os_id");
  }
  // The schema holds region and plan as integers while the request takes text, so a region_id of 4
  // is sent as "4".
  r.RegionID = std::to_string(d.GetInt("region_id"));
  r.PlanID = std::to_string(d.GetInt("plan_id"));
  return r;
}

tfsdk::schema::StateRefreshFunc newBareMetalServerStatusStateRefresh(ResourceData& d,
                                                                     const Meta& meta) {
  // The closure captures copies and no reference to d, so polling doesn't depend on d's lifetime
  // or later changes. The client is looked up again on each call.
  return [id = d.Id(), meta, context = callContext(d)]() -> RefreshResult {
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto server = (*client)->BareMetalServer->GetServer(context, id);
    if (!server.ok()) {
      return {{}, "", server.error().Prefixed("Error retrieving bare metal server " + id + " : ")};
    }
    tfsdk::Log("[INFO] Bare metal server (" + id + ") status: " + server->Status);
    // The status is copied out before the record is moved into the std::any. The braced list is
    // evaluated from left to right, so reading server->Status inside it would come after the move.
    std::string state = server->Status;
    return {std::any(std::move(*server)), std::move(state), {}};
  };
}

Resource resourceNimboBareMetalServer() {
  // The inputs without ForceNew are label, tag, user_data, os_id and app_id, exactly those the
  // update handles. Removing ForceNew from another input needs a matching step there, or its
  // change would never be sent. os_id and app_id are also Computed, because the read fills them in
  // when the configuration doesn't.
  SchemaMap schema = {
      {"region_id",
       {.Type = ValueType::kInt,
        .Required = true,
        .ForceNew = true,
        .Description = "ID of the region (`DCID`). A change replaces the server."}},
      {"plan_id",
       {.Type = ValueType::kInt,
        .Required = true,
        .ForceNew = true,
        .Description = "ID of the bare-metal plan (`METALPLANID`). A change replaces the server."}},
      {"label",
       {.Type = ValueType::kString,
        .Optional = true,
        .Description = "The server's label. Changed in place."}},
      {"tag",
       {.Type = ValueType::kString,
        .Optional = true,
        .Description = "The server's tag. Changed in place."}},
      {"script_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .ForceNew = true,
        .Description =
            "ID of a startup script to run at installation. A change replaces the server."}},
      {"snapshot_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .ForceNew = true,
        .Description = "ID of a snapshot to restore; one of the three install sources. A change "
                       "replaces the server."}},
      {"enable_ipv6",
       {.Type = ValueType::kBool,
        .Optional = true,
        .ForceNew = true,
        .Description = "Give the server IPv6 addresses. A change replaces the server."}},
      {"ssh_key_ids",
       {.Type = ValueType::kList,
        .Optional = true,
        .ForceNew = true,
        .Elem = elemOf(ValueType::kString),
        .Description =
            "IDs of the SSH keys to install at creation. A change replaces the server."}},
      {"user_data",
       {.Type = ValueType::kString,
        .Optional = true,
        .Description = "User data, as plain text (sent base64-encoded). Changed in place."}},
      {"notify_activate",
       {.Type = ValueType::kBool,
        .Optional = true,
        .ForceNew = true,
        .Description =
            "Ask the service to send an activation notice. A change replaces the server."}},
      {"hostname",
       {.Type = ValueType::kString,
        .Optional = true,
        .ForceNew = true,
        .Description = "Host name to give the server. A change replaces the server."}},
      {"os_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "ID of the operating system to install; one of the three install "
                       "sources. A change reinstalls the server in place with that system."}},
      {"app_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "ID of the application to install; one of the three install sources. A "
                       "change installs that application in place."}},
      {"ram",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Memory, as the service describes it."}},
      {"disk",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Disks, as the service describes them."}},
      {"cpu_count", {.Type = ValueType::kInt, .Computed = true, .Description = "Number of CPUs."}},
      {"default_password",
       {.Type = ValueType::kString,
        .Computed = true,
        .Sensitive = true,
        .Description = "The initial password that the service set; plans show it as "
                       "`(sensitive value)`."}},
      {"date_created",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Creation time, as the service reports it."}},
      {"status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "The service's status word (`pending` while installing, then `active`)."}},
  };
  // Adds attributes that the read writes but the list above doesn't declare, such as os, main_ip,
  // netmask_v4 and gateway_v4.
  schema.merge(serverReportedAttributes());

  return Resource{
      .Schema = std::move(schema),
      .Create = resourceNimboBareMetalServerCreate,
      .Read = resourceNimboBareMetalServerRead,
      .Update = resourceNimboBareMetalServerUpdate,
      .Delete = resourceNimboBareMetalServerDelete,
      .Importer = true,
      // Create-only inputs the service never reports: an import adopts them.
      .UnreadInputs = {"script_id", "snapshot_id", "enable_ipv6", "ssh_key_ids", "notify_activate",
                       "hostname"},
      .ValidateResource = validateBareMetalServerConfig,
      // An application or OS change installs the server again: it may come
      // back with another OS name, source IDs, password and status.
      .UpdateEffects =
          {
              {{"app_id", "os_id"}, {"os", "os_id", "app_id", "default_password", "status"}},
          },
      .Description =
          "A bare-metal server, installed from an operating system, an application or "
          "a snapshot",
      .IdDescription = "The server's ID (`SUBID`).",
  };
}

}  // namespace nimbo
