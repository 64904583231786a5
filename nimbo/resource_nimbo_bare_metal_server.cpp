#include "nimbo/resource_nimbo_bare_metal_server.h"

#include <chrono>
#include <utility>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/resource_nimbo_server.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::RefreshResult;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// OS IDs that stand for "installed from something other than an OS image".
constexpr const char* kApplicationOSID = "186";
constexpr const char* kSnapshotOSID = "164";

constexpr std::chrono::minutes kWaitTimeout{60};
constexpr std::chrono::seconds kWaitDelay{10};
constexpr std::chrono::seconds kWaitMinTimeout{3};
constexpr int kWaitNotFoundChecks = 60;

const char* const kSources[] = {"os_id", "app_id", "snapshot_id"};

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

Schema attr(ValueType type, bool optional, bool computed, bool force_new, std::string description) {
  Schema s;
  s.Type = type;
  s.Required = !optional && !computed;
  s.Optional = optional;
  s.Computed = computed;
  s.ForceNew = force_new;
  s.Description = std::move(description);
  return s;
}

Schema required(ValueType type, std::string description) {
  return attr(type, false, false, true, std::move(description));
}
Schema optional(ValueType type, bool force_new, std::string description) {
  return attr(type, true, false, force_new, std::move(description));
}
Schema computed(ValueType type, std::string description) {
  return attr(type, false, true, false, std::move(description));
}

tfsdk::schema::SchemaMap bareMetalSchema() {
  const auto S = ValueType::kString;
  const auto I = ValueType::kInt;
  const auto B = ValueType::kBool;
  Schema ssh_key_ids =
      optional(ValueType::kList, true,
               "IDs of the SSH keys to install at creation. A change replaces the server.");
  ssh_key_ids.Elem = elemOf(S);
  Schema os_id = attr(S, true, true, false,
                      "ID of the operating system to install; one of the three install sources. A "
                      "change reinstalls the server in place with that system.");
  Schema app_id = attr(S, true, true, false,
                       "ID of the application to install; one of the three install sources. A "
                       "change installs that application in place.");
  Schema password = computed(
      S, "The initial password that the service set; plans show it as `(sensitive value)`.");
  password.Sensitive = true;
  Schema v6_networks =
      computed(ValueType::kList,
               "One map per IPv6 network, with the keys `v6_network`, `v6_main_ip` "
               "and `v6_network_size`.");
  Schema mapping;
  mapping.Type = ValueType::kMap;
  v6_networks.Elem = tfsdk::schema::ElemSchema(mapping);
  return {
      {"region_id", required(I, "ID of the region (`DCID`). A change replaces the server.")},
      {"plan_id",
       required(I, "ID of the bare-metal plan (`METALPLANID`). A change replaces the server.")},
      {"label", optional(S, false, "The server's label. Changed in place.")},
      {"tag", optional(S, false, "The server's tag. Changed in place.")},
      {"script_id",
       optional(S, true,
                "ID of a startup script to run at installation. A change replaces the server.")},
      {"snapshot_id", optional(S, true,
                               "ID of a snapshot to restore; one of the three install sources. A "
                               "change replaces the server.")},
      {"enable_ipv6",
       optional(B, true, "Give the server IPv6 addresses. A change replaces the server.")},
      {"ssh_key_ids", ssh_key_ids},
      {"user_data",
       optional(S, false, "User data, as plain text (sent base64-encoded). Changed in place.")},
      {"notify_activate",
       optional(B, true,
                "Ask the service to send an activation notice. A change replaces the server.")},
      {"hostname",
       optional(S, true, "Host name to give the server. A change replaces the server.")},
      {"os_id", os_id},
      {"app_id", app_id},
      {"os", computed(S, "Name of the installed operating system.")},
      {"ram", computed(S, "Memory, as the service describes it.")},
      {"disk", computed(S, "Disks, as the service describes them.")},
      {"main_ip", computed(S, "Main IPv4 address.")},
      {"cpu_count", computed(I, "Number of CPUs.")},
      {"default_password", password},
      {"date_created", computed(S, "Creation time, as the service reports it.")},
      {"status",
       computed(S, "The service's status word (`pending` while installing, then `active`).")},
      {"netmask_v4", computed(S, "IPv4 netmask of the main address.")},
      {"gateway_v4", computed(S, "IPv4 gateway of the main address.")},
      {"v6_networks", v6_networks},
  };
}

bool isSet(const ResourceData& d, const std::string& key) {
  return d.GetOk(key).second;
}

// Whether an update is asked to change `key`: a planned value that is
// known and differs from the stored one. One planned unknown (an attribute
// another step alters) is no request to clear it.
bool changed(const ResourceData& d, const std::string& key) {
  if (!d.HasChange(key)) return false;
  const Value& planned = d.current();
  if (planned.IsNull() || !planned.IsKnown()) return false;
  return planned.Get(key).IsWhollyKnown();
}

void removeGone(ResourceData& d) {
  tfsdk::Log("[WARN] Removing bare metal server " + d.Id() + " because it is gone");
  d.SetId("");
}

Error waitFailed(const ResourceData& d, const Error& err) {
  return Errorf("Error while waiting for bare metal server (" + d.Id() +
                ") to be in active state: " + err.message());
}

Error resourceNimboBareMetalServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto server = (*client)->BareMetalServer->GetServer(ctx(d), d.Id());
  if (!server.ok()) {
    if (server.error().message().find("Invalid server") != std::string::npos) {
      removeGone(d);
      return {};
    }
    return Errorf("Error getting bare metal server: " + server.error().message());
  }
  // An empty reply ("[]") or another server's record is no server of this
  // ID: it is gone, as with "Invalid server".
  if (server->BareMetalServerID != d.Id()) {
    removeGone(d);
    return {};
  }

  const nimbokit::BareMetalServer& s = *server;
  d.Set("os", s.Os);
  d.Set("ram", s.RAM);
  d.Set("disk", s.Disk);
  d.Set("main_ip", s.MainIP);
  d.Set("cpu_count", s.CPUs);
  d.Set("region_id", s.RegionID);
  d.Set("default_password", s.DefaultPassword);
  d.Set("date_created", s.DateCreated);
  d.Set("status", s.Status);
  d.Set("netmask_v4", s.NetmaskV4);
  d.Set("gateway_v4", s.GatewayV4);
  d.Set("plan_id", s.BareMetalPlanID);
  d.Set("label", s.Label);
  d.Set("tag", s.Tag);
  d.Set("os_id", s.OsID);
  d.Set("app_id", s.AppID);

  std::vector<std::map<std::string, std::string>> v6;
  for (const auto& n : s.V6Networks) {
    v6.push_back(
        {{"v6_network", n.Network}, {"v6_main_ip", n.MainIP}, {"v6_network_size", n.NetworkSize}});
  }
  if (auto err = d.Set("v6_networks", v6)) {
    return Errorf("Error setting `v6_networks`: " + tfsdk::schema::GoStringOf(err));
  }
  return {};
}

Error resourceNimboBareMetalServerCreate(ResourceData& d, const Meta& meta) {
  auto request = bareMetalCreateRequest(d);
  if (!request.ok()) return request.error();
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto created = (*client)->BareMetalServer->Create(ctx(d), request->RegionID, request->PlanID,
                                                    request->OsID, &request->Options);
  if (!created.ok()) {
    return Errorf("Error creating bare metal server: " + created.error().message());
  }
  d.SetId(created->BareMetalServerID);
  tfsdk::Log("[INFO] Bare Metal Server ID: " + d.Id());

  auto active = waitForBareMetalServerActiveStatus(d, meta);
  if (!active.ok()) return waitFailed(d, active.error());
  return resourceNimboBareMetalServerRead(d, meta);
}

Error resourceNimboBareMetalServerUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::BareMetalServerService& servers = *(*client)->BareMetalServer;
  const std::string id = d.Id();

  d.Partial(true);
  if (changed(d, "app_id")) {
    tfsdk::Log("[INFO] Changing bare metal server (" + id + ") application");
    if (auto err = servers.ChangeApp(ctx(d), id, d.GetString("app_id"))) {
      return Errorf("Error changing bare metal server (" + id + ") application: " + err.message());
    }
    auto active = waitForBareMetalServerActiveStatus(d, meta);
    if (!active.ok()) return waitFailed(d, active.error());
    d.SetPartial("app_id");
  }
  if (changed(d, "label")) {
    tfsdk::Log("[INFO] Updating bare metal server label (" + id + ")");
    if (auto err = servers.SetLabel(ctx(d), id, d.GetString("label"))) {
      return Errorf("Error updating bare metal server label (" + id + "): " + err.message());
    }
    d.SetPartial("label");
  }
  if (changed(d, "os_id")) {
    tfsdk::Log("[INFO] Changing bare metal server (" + id + ") operating system");
    if (auto err = servers.ChangeOS(ctx(d), id, d.GetString("os_id"))) {
      return Errorf("Error changing bare metal server (" + id +
                    ") operating system: " + err.message());
    }
    auto active = waitForBareMetalServerActiveStatus(d, meta);
    if (!active.ok()) return waitFailed(d, active.error());
    d.SetPartial("os_id");
  }
  if (changed(d, "tag")) {
    tfsdk::Log("[INFO] Updating bare metal server (" + id + ") tag");
    if (auto err = servers.SetTag(ctx(d), id, d.GetString("tag"))) {
      return Errorf("Error updating bare metal server (" + id + ") tag: " + err.message());
    }
    d.SetPartial("tag");
  }
  if (changed(d, "user_data")) {
    tfsdk::Log("[INFO] Updating bare metal server (" + id + ") user_data");
    if (auto err = servers.SetUserData(ctx(d), id, d.GetString("user_data"))) {
      return Errorf("Error updating bare metal server (" + id + ") user_data: " + err.message());
    }
    d.SetPartial("user_data");
  }
  d.Partial(false);
  return resourceNimboBareMetalServerRead(d, meta);
}

Error resourceNimboBareMetalServerDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting bare metal server: " + d.Id());
  if (auto err = (*client)->BareMetalServer->Delete(ctx(d), d.Id())) {
    return Errorf("Error deleting bare metal server (" + d.Id() + "): " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::Result<std::string> bareMetalServerOSCheck(const std::map<std::string, bool>& options) {
  std::vector<std::string> chosen;
  for (const auto& [name, set] : options) {
    if (set) chosen.push_back(name);
  }
  if (chosen.size() > 1) {
    std::string list;
    for (const auto& name : chosen) list += (list.empty() ? "" : " ") + name;
    return Errorf("Too many OS options have been selected: [" + list + "] - please select one");
  }
  if (chosen.empty()) {
    return Errorf("You must set one of the following: os_id, app_id, or snapshot_id");
  }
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
  if ((given["app_id"] && os == kApplicationOSID) ||
      (given["snapshot_id"] && os == kSnapshotOSID)) {
    given["os_id"] = false;
  }
  return given;
}

}  // namespace

std::vector<tfsdk::schema::ConfigError> validateBareMetalServerConfig(const ResourceData& c) {
  const std::map<std::string, bool> chosen = givenSources(c);
  std::string last;
  bool all_known = true;
  for (const char* name : kSources) all_known = all_known && c.IsKnown(name);
  // The error goes on the last source the message names.
  for (const auto& [name, set] : chosen) {
    if (set) last = name;
  }
  auto source = bareMetalServerOSCheck(chosen);
  if (source.ok()) return {};
  // None set yet, but one may still be known only at apply.
  if (last.empty() && !all_known) return {};
  return {{last, source.error().message()}};
}

tfsdk::Result<BareMetalCreateRequest> bareMetalCreateRequest(const ResourceData& d) {
  auto source = bareMetalServerOSCheck(givenSources(d));
  if (!source.ok()) return source.error();

  BareMetalCreateRequest r;
  nimbokit::BareMetalServerOptions& o = r.Options;
  o.StartupScriptID = d.GetString("script_id");
  o.EnableIPV6 = d.GetBool("enable_ipv6") ? "yes" : "no";
  o.Label = d.GetString("label");
  if (isSet(d, "ssh_key_ids")) o.SSHKeyIDs = d.GetStringList("ssh_key_ids");
  o.UserData = d.GetString("user_data");
  o.NotifyActivate = d.GetBool("notify_activate") ? "yes" : "no";
  o.Hostname = d.GetString("hostname");
  o.Tag = d.GetString("tag");
  if (*source == "app_id") {
    o.AppID = d.GetString("app_id");
    r.OsID = kApplicationOSID;
  } else if (*source == "snapshot_id") {
    o.SnapshotID = d.GetString("snapshot_id");
    r.OsID = kSnapshotOSID;
  } else {
    r.OsID = d.GetString("os_id");
  }
  r.RegionID = std::to_string(d.GetInt("region_id"));
  r.PlanID = std::to_string(d.GetInt("plan_id"));
  return r;
}

tfsdk::schema::StateRefreshFunc newBareMetalServerStatusStateRefresh(ResourceData& d,
                                                                     const Meta& meta) {
  return [id = d.Id(), meta, context = ctx(d)]() -> RefreshResult {
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto server = (*client)->BareMetalServer->GetServer(context, id);
    if (!server.ok()) {
      return {
          {},
          "",
          Errorf("Error retrieving bare metal server " + id + " : " + server.error().message())};
    }
    tfsdk::Log("[INFO] Bare metal server (" + id + ") status: " + server->Status);
    std::string state = server->Status;
    return {std::any(std::move(*server)), std::move(state), {}};
  };
}

tfsdk::Result<std::any> waitForBareMetalServerActiveStatus(ResourceData& d, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for bare metal server (" + d.Id() + ") to have status of active");
  tfsdk::schema::StateChangeConf conf;
  conf.Pending = {"pending"};
  conf.Target = {"active"};
  conf.Refresh = newBareMetalServerStatusStateRefresh(d, meta);
  conf.Timeout = kWaitTimeout;
  conf.Delay = kWaitDelay;
  conf.MinTimeout = kWaitMinTimeout;
  conf.NotFoundChecks = kWaitNotFoundChecks;
  conf.Clock = serverWaitClock();
  conf.Stop = d.StopToken();
  return conf.WaitForState();
}

tfsdk::schema::Resource resourceNimboBareMetalServer() {
  tfsdk::schema::Resource r;
  r.Description =
      "A bare-metal server, installed from an operating system, an application or "
      "a snapshot";
  r.Schema = bareMetalSchema();
  r.Create = resourceNimboBareMetalServerCreate;
  r.Read = resourceNimboBareMetalServerRead;
  r.Update = resourceNimboBareMetalServerUpdate;
  r.Delete = resourceNimboBareMetalServerDelete;
  r.Importer = true;
  r.ValidateResource = validateBareMetalServerConfig;
  // Create-only inputs the service never reports: an import adopts them.
  r.UnreadInputs = {"script_id",   "snapshot_id",     "enable_ipv6",
                    "ssh_key_ids", "notify_activate", "hostname"};
  // An application or OS change installs the server again: it may come back
  // with another OS name, source IDs, password and status.
  r.UpdateEffects = {
      {{"app_id", "os_id"}, {"os", "os_id", "app_id", "default_password", "status"}},
  };
  return r;
}

}  // namespace nimbo
