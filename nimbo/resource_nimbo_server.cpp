#include "nimbo/resource_nimbo_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "nimbo/config.h"
#include "nimbo/type_descriptions.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/stop.h"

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
constexpr int64_t kApplicationOSID = 186;
constexpr int64_t kISOOSID = 159;
constexpr int64_t kSnapshotOSID = 164;

constexpr std::chrono::minutes kWaitTimeout{60};
constexpr std::chrono::seconds kWaitDelay{10};
constexpr std::chrono::seconds kWaitMinTimeout{3};
constexpr int kWaitNotFoundChecks = 60;

constexpr const char* kWaitSpeedupEnv = "NIMBO_TEST_WAIT_SPEEDUP";

const std::vector<std::string> kStatusPending = {"pending", "installing"};
const std::vector<std::string> kPowerPending = {"stopped"};

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

tfsdk::Result<const nimbokit::Client*> api(const Meta& meta) {
  auto shared = meta.As<nimbo::Client>();
  if (shared.ok() && (*shared)->client) return (*shared)->client.get();
  if (meta.empty() || shared.ok()) {
    return Errorf("the provider is not configured: no API client");
  }
  return shared.error();
}

enum class Flag { kRequired, kOptional, kComputed, kForceNew, kSensitive };

Schema attr(ValueType type, std::initializer_list<Flag> flags) {
  Schema s;
  s.Type = type;
  for (Flag f : flags) {
    switch (f) {
      case Flag::kRequired:
        s.Required = true;
        break;
      case Flag::kOptional:
        s.Optional = true;
        break;
      case Flag::kComputed:
        s.Computed = true;
        break;
      case Flag::kForceNew:
        s.ForceNew = true;
        break;
      case Flag::kSensitive:
        s.Sensitive = true;
        break;
    }
  }
  return s;
}

tfsdk::schema::SchemaMap serverSchema() {
  using F = Flag;
  const auto S = ValueType::kString;
  const auto I = ValueType::kInt;
  const auto B = ValueType::kBool;
  const std::initializer_list<Flag> optionalNew = {F::kOptional, F::kComputed, F::kForceNew};
  const std::initializer_list<Flag> optional = {F::kOptional, F::kComputed};
  const std::initializer_list<Flag> computed = {F::kComputed};

  Schema v6_networks = attr(ValueType::kList, computed);
  v6_networks.Elem = tfsdk::schema::ElemSchema(attr(ValueType::kMap, {}));

  return {
      {"region_id", attr(I, {F::kRequired, F::kForceNew})},
      {"plan_id", attr(I, {F::kRequired, F::kForceNew})},
      {"iso_id", attr(I, optionalNew)},
      {"script_id", attr(S, optionalNew)},
      {"enable_ipv6", attr(B, optionalNew)},
      {"enable_private_network", attr(B, optionalNew)},
      {"network_ids", attr(ValueType::kList, optional)},
      {"label", attr(S, optional)},
      {"ssh_key_ids", attr(ValueType::kList, {F::kOptional, F::kForceNew})},
      {"auto_backup", attr(B, optional)},
      {"app_id", attr(I, optional)},
      {"os_id", attr(I, optional)},
      {"snapshot_id", attr(S, optionalNew)},
      {"user_data", attr(S, optional)},
      {"notify_activate", attr(B, optionalNew)},
      {"ddos_protection", attr(B, optional)},
      {"hostname", attr(S, optional)},
      {"tag", attr(S, optional)},
      {"firewall_group_id", attr(S, optional)},
      {"os", attr(S, computed)},
      {"ram", attr(S, computed)},
      {"disk", attr(S, computed)},
      {"main_ip", attr(S, computed)},
      {"vps_cpu_count", attr(S, computed)},
      {"location", attr(S, computed)},
      {"default_password", attr(S, {F::kComputed, F::kSensitive})},
      {"date_created", attr(S, computed)},
      {"pending_charges", attr(S, computed)},
      {"status", attr(S, computed)},
      {"cost_per_month", attr(S, computed)},
      {"current_bandwidth", attr(ValueType::kFloat, computed)},
      {"allowed_bandwidth", attr(S, computed)},
      {"netmask_v4", attr(S, computed)},
      {"gateway_v4", attr(S, computed)},
      {"power_status", attr(S, computed)},
      {"server_state", attr(S, computed)},
      {"v6_networks", v6_networks},
      {"internal_ip", attr(S, computed)},
      {"kvm_url", attr(S, computed)},
      {"network_macs", attr(ValueType::kMap, computed)},
      {"network_ips", attr(ValueType::kMap, computed)},
  };
}

bool isSet(const ResourceData& d, const std::string& key) {
  return d.GetOk(key).second;
}

// Whether an update is asked to change `key`. An attribute that the update
// may alter is planned unknown, which reads as the zero value: that is no
// request to clear it, so only a known planned value that differs from the
// stored one counts.
bool changed(const ResourceData& d, const std::string& key) {
  if (!d.HasChange(key)) return false;
  const Value& planned = d.current();
  if (planned.IsNull() || !planned.IsKnown()) return false;
  return planned.Get(key).IsWhollyKnown();
}

// The elements of a list value as strings; null, unknown or non-list gives none.
std::vector<std::string> stringsOf(const Value& v) {
  std::vector<std::string> out;
  if (v.IsNull() || v.IsUnknown() || !v.type().IsCollection()) return out;
  for (const Value& e : v.Elements()) {
    if (!e.IsNull() && e.IsKnown()) out.push_back(e.AsString());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A whole decimal number with an optional sign, nothing else.
tfsdk::Result<int64_t> parseDecimal(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return Errorf("parsing \"" + text + "\": invalid syntax");
  }
  uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
  if (ptr != end) return Errorf("parsing \"" + text + "\": invalid syntax");
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return Errorf("parsing \"" + text + "\": value out of range");
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// A clock that runs `factor` times faster than the real one.
class FastClock final : public tfsdk::schema::WaitClock {
 public:
  explicit FastClock(int64_t factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  std::chrono::steady_clock::time_point Now() override {
    return start_ + (std::chrono::steady_clock::now() - start_) * factor_;
  }
  void Sleep(std::chrono::nanoseconds d, const std::stop_token& stop) override {
    tfsdk::SleepUnlessStopped(d / factor_, stop);
  }

 private:
  const int64_t factor_;
  const std::chrono::steady_clock::time_point start_;
};

Error resourceNimboServerRead(ResourceData& d, const Meta& meta);

Error resourceNimboServerCreate(ResourceData& d, const Meta& meta) {
  auto client = api(meta);
  if (!client.ok()) return client.error();
  auto request = serverCreateRequest(d);
  if (!request.ok()) return request.error();

  tfsdk::Log("[INFO] Creating server");
  auto created = (*client)->Server->Create(ctx(d), request->RegionID, request->PlanID, request->OsID,
                                           &request->Options);
  if (!created.ok()) return Errorf("Error creating server: " + created.error().message());
  d.SetId(created->InstanceID);

  auto active = waitForServerAvailable(d, "active", kStatusPending, "status", meta);
  if (!active.ok()) {
    return Errorf("Error while waiting for Server " + d.Id() +
                  " to be completed: " + active.error().message());
  }
  auto running = waitForServerAvailable(d, "running", kPowerPending, "power_status", meta);
  if (!running.ok()) {
    return Errorf("Error while waiting for Server " + d.Id() +
                  " to be in a active state : " + running.error().message());
  }
  return resourceNimboServerRead(d, meta);
}

Error resourceNimboServerRead(ResourceData& d, const Meta& meta) {
  auto client = api(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;

  auto server = servers.GetServer(ctx(d), d.Id());
  if (!server.ok()) {
    const std::string message = server.error().message();
    if (message.rfind("Invalid server", 0) == 0) {
      tfsdk::Log("[WARN] Removing instance (" + d.Id() + ") because it is gone");
      d.SetId("");
      return {};
    }
    return Errorf("Error getting instance (" + d.Id() + "): " + message);
  }
  // An empty reply ("[]") or another server's record is no server of this
  // ID: it is gone, as with "Invalid server".
  if (server->InstanceID != d.Id()) {
    tfsdk::Log("[WARN] Removing instance (" + d.Id() + ") because it is gone");
    d.SetId("");
    return {};
  }
  auto networks = servers.ListPrivateNetworks(ctx(d), d.Id());
  if (!networks.ok()) {
    return Errorf("Error getting private networks for server  " + d.Id() + " : " +
                  networks.error().message());
  }
  std::map<std::string, std::string> macs;
  std::map<std::string, std::string> ips;
  for (const auto& n : *networks) {
    macs[n.NetworkID] = n.MacAddress;
    ips[n.NetworkID] = n.IPAddress;
  }
  const std::vector<std::string> ids = orderNetworkIDs(*networks, d.GetStringList("network_ids"));

  const nimbokit::Server& s = *server;
  d.Set("os", s.Os);
  d.Set("ram", s.RAM);
  d.Set("disk", s.Disk);
  d.Set("main_ip", s.MainIP);
  d.Set("vps_cpu_count", s.VPSCpus);
  d.Set("location", s.Location);
  d.Set("default_password", s.DefaultPassword);
  d.Set("date_created", s.Created);
  d.Set("pending_charges", s.PendingCharges);
  d.Set("status", s.Status);
  d.Set("cost_per_month", s.Cost);
  d.Set("current_bandwidth", s.CurrentBandwidth);
  d.Set("allowed_bandwidth", s.AllowedBandwidth);
  d.Set("netmask_v4", s.NetmaskV4);
  d.Set("gateway_v4", s.GatewayV4);
  d.Set("power_status", s.PowerStatus);
  d.Set("server_state", s.ServerState);
  d.Set("internal_ip", s.InternalIP);
  d.Set("kvm_url", s.KVMUrl);

  if (auto err = d.Set("network_macs", macs)) {
    return Errorf("Error setting `network_macs`: " + tfsdk::schema::GoStringOf(err));
  }
  if (auto err = d.Set("network_ips", ips)) {
    return Errorf("Error setting `network_ips`: " + tfsdk::schema::GoStringOf(err));
  }
  if (auto err = d.Set("network_ids", ids)) {
    return Errorf("Error setting `network_ids`: " + tfsdk::schema::GoStringOf(err));
  }
  std::vector<std::map<std::string, std::string>> v6;
  for (const auto& n : s.V6Networks) {
    v6.push_back(
        {{"v6_network", n.Network}, {"v6_main_ip", n.MainIP}, {"v6_network_size", n.NetworkSize}});
  }
  if (auto err = d.Set("v6_networks", v6)) {
    return Errorf("Error setting `v6_networks`: " + tfsdk::schema::GoStringOf(err));
  }
  d.Set("tag", s.Tag);
  // The service writes "0" for "in no group"; a state that says so with ""
  // keeps its own spelling, or every plan would change it back.
  const bool empty_for_none = s.FirewallGroupID == "0" && d.HasValue("firewall_group_id") &&
                              d.GetString("firewall_group_id").empty();
  if (!empty_for_none) d.Set("firewall_group_id", s.FirewallGroupID);

  const std::pair<const char*, const std::string*> conversions[] = {
      {"region", &s.RegionID}, {"plan", &s.PlanID}, {"os", &s.OsID}, {"app", &s.AppID}};
  for (const auto& [name, text] : conversions) {
    auto number = parseDecimal(*text);
    if (!number.ok()) {
      return Errorf(std::string("Error while getting ") + name +
                    "ID for server : " + number.error().message());
    }
    d.Set(std::string(name) + "_id", *number);
  }
  return {};
}

// The two waits that follow an install-type change.
Error waitAfterReinstall(ResourceData& d, const Meta& meta) {
  auto active = waitForServerAvailable(d, "active", kStatusPending, "status", meta);
  if (active.ok()) {
    auto running = waitForServerAvailable(d, "running", kPowerPending, "power_status", meta);
    if (running.ok()) return {};
    active = running.error();
  }
  return Errorf("Error while waiting for Server " + d.Id() +
                " to be in a active state : " + active.error().message());
}

Error resourceNimboServerUpdate(ResourceData& d, const Meta& meta) {
  auto client = api(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;
  const std::string id = d.Id();
  auto failed = [&](const std::string& what, const Error& err) {
    return Errorf("Error occured while " + what + " for server " + id + " : " + err.message());
  };

  if (changed(d, "auto_backup")) {
    tfsdk::Log("[INFO] Updating auto backups");
    if (d.GetBool("auto_backup")) {
      if (auto err = servers.EnableBackup(ctx(d), id)) return failed("enabling auto_backup", err);
    } else {
      if (auto err = servers.DisableBackup(ctx(d), id)) return failed("disabling auto_backup", err);
    }
  }
  if (changed(d, "app_id")) {
    tfsdk::Log("[INFO] Updating app_id");
    if (auto err = servers.ChangeApp(ctx(d), id, std::to_string(d.GetInt("app_id")))) {
      return failed("updating app_id", err);
    }
    if (auto err = waitAfterReinstall(d, meta)) return err;
  }
  if (changed(d, "os_id")) {
    tfsdk::Log("[INFO] Updating os_id");
    if (auto err = servers.ChangeOS(ctx(d), id, std::to_string(d.GetInt("os_id")))) {
      return failed("updating os_id", err);
    }
    if (auto err = waitAfterReinstall(d, meta)) return err;
  }
  if (changed(d, "user_data")) {
    tfsdk::Log("[INFO] Updating user_data");
    if (auto err = servers.SetUserData(ctx(d), id, d.GetString("user_data"))) {
      return failed("updating user_data", err);
    }
  }
  if (changed(d, "firewall_group_id")) {
    tfsdk::Log("[INFO] Updating firewall_group_id");
    if (auto err = servers.SetFirewallGroup(ctx(d), id, d.GetString("firewall_group_id"))) {
      return failed("updating firewall_group_id", err);
    }
  }
  if (changed(d, "tag")) {
    tfsdk::Log("[INFO] Updating tag");
    if (auto err = servers.SetTag(ctx(d), id, d.GetString("tag")))
      return failed("updating tag", err);
  }
  if (changed(d, "label")) {
    tfsdk::Log("[INFO] Updating label");
    if (auto err = servers.SetLabel(ctx(d), id, d.GetString("label"))) {
      return failed("updating label", err);
    }
  }
  if (changed(d, "network_ids")) {
    tfsdk::Log("[INFO] Updating network_ids");
    auto [old_value, new_value] = d.GetChange("network_ids");
    const std::vector<std::string> old_ids = stringsOf(old_value);
    const std::vector<std::string> new_ids = stringsOf(new_value);
    for (const auto& network : new_ids) {
      if (contains(old_ids, network)) continue;
      if (auto err = servers.EnablePrivateNetwork(ctx(d), id, network)) {
        return Errorf("Error attaching network id " + network + " to server " + id + " : " +
                      err.message());
      }
    }
    for (const auto& network : old_ids) {
      if (contains(new_ids, network)) continue;
      if (auto err = servers.DisablePrivateNetwork(ctx(d), id, network)) {
        return Errorf("Error detaching network id " + network + " from server " + id + " : " +
                      err.message());
      }
    }
  }
  return resourceNimboServerRead(d, meta);
}

Error resourceNimboServerDelete(ResourceData& d, const Meta& meta) {
  auto client = api(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Deleting instance (" + id + ")");

  auto networks = servers.ListPrivateNetworks(ctx(d), id);
  if (!networks.ok()) {
    return Errorf("Error grabbing private networks associated to server " + id + " : " +
                  networks.error().message());
  }
  for (const auto& n : *networks) {
    if (auto err = servers.DisablePrivateNetwork(ctx(d), id, n.NetworkID)) {
      return Errorf("Error detaching network id " + n.NetworkID + " from server " + id + " : " +
                    err.message());
    }
  }
  if (auto err = servers.Delete(ctx(d), id)) {
    return Errorf("Error destroying instance " + id + " : " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::Result<std::string> optionCheck(const std::map<std::string, bool>& options) {
  std::vector<std::string> chosen;
  for (const auto& [name, set] : options) {
    if (set) chosen.push_back(name);
  }
  if (chosen.size() >= 2) {
    std::string list = "[";
    for (size_t i = 0; i < chosen.size(); ++i) list += (i ? " " : "") + chosen[i];
    list += "]";
    return Errorf("Too many options have been selected : " + list + " : please select one");
  }
  return chosen.empty() ? std::string() : chosen.front();
}

namespace {

// Whether `os_id` is given as an install source beside `option` (the other
// source chosen, or ""). The OS ID that the service records for an
// application, ISO or snapshot install is what a read holds beside that
// source, so a configuration written from the state (an import's generated
// one) holds both: that ID names no second source.
bool osGiven(const ResourceData& d, const std::string& option) {
  if (!d.IsKnown("os_id") || !isSet(d, "os_id")) return false;
  const int64_t os = d.GetInt("os_id");
  if (option == "app_id") return os != kApplicationOSID;
  if (option == "iso_id") return os != kISOOSID;
  if (option == "snapshot_id") return os != kSnapshotOSID;
  return true;
}

}  // namespace

std::vector<tfsdk::schema::ConfigError> validateServerConfig(const ResourceData& c) {
  const char* const sources[] = {"app_id", "iso_id", "snapshot_id"};
  std::map<std::string, bool> chosen;
  std::string last;
  bool all_known = c.IsKnown("os_id");
  for (const char* name : sources) {
    const bool known = c.IsKnown(name);
    all_known = all_known && known;
    chosen[name] = known && isSet(c, name);
    if (chosen[name]) last = name;
  }
  auto option = optionCheck(chosen);
  if (!option.ok()) return {{last, option.error().message()}};
  const bool os_set = osGiven(c, *option);
  if (!option->empty() && os_set) return {{*option, "Please do not set " + *option + " with os_id"}};
  if (option->empty() && !os_set && all_known) {
    return {{"", "Error occurred while getting your intended os type"}};
  }
  return {};
}

tfsdk::Result<ServerCreateRequest> serverCreateRequest(const ResourceData& d) {
  auto option = optionCheck({{"app_id", isSet(d, "app_id")},
                             {"iso_id", isSet(d, "iso_id")},
                             {"snapshot_id", isSet(d, "snapshot_id")}});
  if (!option.ok()) return option.error();

  ServerCreateRequest r;
  nimbokit::ServerOptions& o = r.Options;
  o.EnableIPV6 = d.GetBool("enable_ipv6");
  o.EnablePrivateNetwork = d.GetBool("enable_private_network");
  o.Label = d.GetString("label");
  o.AutoBackups = d.GetBool("auto_backup");
  o.UserData = d.GetString("user_data");
  o.NotifyActivate = d.GetBool("notify_activate");
  o.DDOSProtection = d.GetBool("ddos_protection");
  o.Hostname = d.GetString("hostname");
  o.Tag = d.GetString("tag");
  o.FirewallGroupID = d.GetString("firewall_group_id");
  o.ScriptID = d.GetString("script_id");

  const bool os_set = osGiven(d, *option);
  if (option->empty()) {
    if (!os_set) return Errorf("Error occurred while getting your intended os type");
    r.OsID = d.GetInt("os_id");
  } else if (os_set) {
    return Errorf("Please do not set " + *option + " with os_id");
  } else if (*option == "app_id") {
    r.OsID = kApplicationOSID;
    o.AppID = std::to_string(d.GetInt("app_id"));
  } else if (*option == "iso_id") {
    r.OsID = kISOOSID;
    o.IsoID = d.GetInt("iso_id");
  } else {
    r.OsID = kSnapshotOSID;
    o.SnapshotID = d.GetString("snapshot_id");
  }

  r.RegionID = d.GetInt("region_id");
  r.PlanID = d.GetInt("plan_id");
  if (isSet(d, "network_ids")) o.NetworkID = d.GetStringList("network_ids");
  if (isSet(d, "ssh_key_ids")) o.SSHKeyIDs = d.GetStringList("ssh_key_ids");
  return r;
}

std::shared_ptr<tfsdk::schema::WaitClock> serverWaitClock() {
  const char* text = std::getenv(kWaitSpeedupEnv);
  if (text == nullptr || *text == '\0') return nullptr;
  auto factor = parseDecimal(text);
  if (!factor.ok() || *factor < 2 || *factor > 1000000) return nullptr;
  return std::make_shared<FastClock>(*factor);
}

tfsdk::schema::StateRefreshFunc newServerStateRefresh(ResourceData& d, const Meta& meta,
                                                      const std::string& field) {
  return [id = d.Id(), meta, field, context = ctx(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Server");
    auto client = api(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto server = (*client)->Server->GetServer(context, id);
    if (!server.ok()) {
      return {{}, "", Errorf("Error retrieving Server " + id + " : " + server.error().message())};
    }
    if (field == "status") {
      tfsdk::Log("[INFO] The Server Status is " + server->Status);
      std::string state = server->Status;
      return {std::any(std::move(*server)), std::move(state), {}};
    }
    if (field == "power_status") {
      tfsdk::Log("[INFO] The Server Power Status is " + server->PowerStatus);
      std::string state = server->PowerStatus;
      return {std::any(std::move(*server)), std::move(state), {}};
    }
    return {};
  };
}

tfsdk::Result<std::any> waitForServerAvailable(ResourceData& d, const std::string& target,
                                               const std::vector<std::string>& pending,
                                               const std::string& field, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for Server (" + d.Id() + ") to have " + field + " of " + target);
  tfsdk::schema::StateChangeConf conf;
  conf.Pending = pending;
  conf.Target = {target};
  conf.Refresh = newServerStateRefresh(d, meta, field);
  conf.Timeout = kWaitTimeout;
  conf.Delay = kWaitDelay;
  conf.MinTimeout = kWaitMinTimeout;
  conf.NotFoundChecks = kWaitNotFoundChecks;
  conf.Clock = serverWaitClock();
  conf.Stop = d.StopToken();
  return conf.WaitForState();
}

std::vector<std::string> orderNetworkIDs(const std::vector<nimbokit::PrivateNetwork>& attached,
                                         const std::vector<std::string>& known) {
  std::set<std::string> remaining;
  for (const auto& n : attached) remaining.insert(n.NetworkID);
  std::vector<std::string> out;
  for (const auto& id : known) {
    if (remaining.erase(id) > 0) out.push_back(id);
  }
  out.insert(out.end(), remaining.begin(), remaining.end());
  return out;
}

tfsdk::schema::Resource resourceNimboServer() {
  tfsdk::schema::Resource r;
  r.Schema = serverSchema();
  describeAttributes(
      r.Schema,
      {
          {"region_id",
           "ID of the region that holds the server (`DCID`). A change replaces the server."},
          {"plan_id", "ID of the plan (`VPSPLANID`). A change replaces the server."},
          {"os_id",
           "ID of the operating system to install; one of the four install sources. A change "
           "reinstalls the server in place. With another source it reads back as that source's "
           "system ID (186 application, 159 ISO, 164 snapshot)."},
          {"app_id",
           "ID of the application to install; one of the four install sources. A change "
           "reinstalls the server in place."},
          {"iso_id",
           "ID of an ISO image to install from; one of the four install sources. A change "
           "replaces the server."},
          {"snapshot_id",
           "ID of a snapshot to install from; one of the four install sources. A change replaces "
           "the server."},
          {"script_id",
           "ID of a startup script to run at installation. A change replaces the server."},
          {"enable_ipv6", "Give the server IPv6 addresses. A change replaces the server."},
          {"enable_private_network",
           "Switch private networking on at creation (the networks of `network_ids` are then "
           "attached by the next apply). A change replaces the server."},
          {"network_ids",
           "IDs of the private networks the server is attached to, in configured order. A change "
           "attaches the added networks, then detaches the removed ones, in place."},
          {"ssh_key_ids",
           "IDs of the SSH keys to install at creation. A change replaces the server."},
          {"label", "The server's label. Changed in place."},
          {"tag", "The server's tag. Changed in place."},
          {"hostname",
           "Host name given at creation. A later change is only recorded in state; the server is "
           "not renamed."},
          {"user_data", "User data, as plain text (sent base64-encoded). Changed in place."},
          {"auto_backup", "Automatic backups on or off. Changed in place."},
          {"notify_activate",
           "Ask the service to notify the account holder when the server is activated. A change "
           "replaces the server."},
          {"ddos_protection",
           "DDoS protection at creation. A later change is only recorded in state."},
          {"firewall_group_id",
           "ID of the firewall group the server belongs to (empty: none). Changed in place."},
          {"os", "Name of the installed operating system."},
          {"ram", "Memory size, as the service writes it (`1024 MB`)."},
          {"disk", "Disk description, as the service writes it."},
          {"main_ip", "Main IPv4 address."},
          {"vps_cpu_count", "Number of virtual CPUs, as the service writes it."},
          {"location", "Name of the region."},
          {"default_password",
           "The password set at installation; plans show it as `(sensitive value)`."},
          {"date_created", "Creation time, as the service writes it."},
          {"pending_charges", "Charges not yet billed; changes on its own."},
          {"status", "Life-cycle status: `pending`, `installing` or `active`."},
          {"cost_per_month", "Monthly cost."},
          {"current_bandwidth", "Bandwidth used in the current period, in GB; changes on its own."},
          {"allowed_bandwidth", "Bandwidth allowance of the period, in GB."},
          {"netmask_v4", "IPv4 netmask of the main address."},
          {"gateway_v4", "IPv4 gateway of the main address."},
          {"power_status", "Power state: `stopped` or `running`."},
          {"server_state", "The service's further state word."},
          {"v6_networks",
           "One map per IPv6 network, with the keys `v6_network`, `v6_main_ip` and "
           "`v6_network_size`."},
          {"internal_ip", "Address on the private network."},
          {"kvm_url", "URL of the server's KVM console."},
          {"network_macs", "Map from private network ID to the server's MAC address on it."},
          {"network_ips", "Map from private network ID to the server's address on it."},
      });
  r.Create = resourceNimboServerCreate;
  r.Read = resourceNimboServerRead;
  r.Update = resourceNimboServerUpdate;
  r.Delete = resourceNimboServerDelete;
  r.Importer = true;
  r.ValidateResource = validateServerConfig;
  // Create-only inputs the service never reports: an import adopts them.
  r.UnreadInputs = {"ssh_key_ids",     "script_id",         "iso_id",
                    "snapshot_id",     "enable_ipv6",       "enable_private_network",
                    "notify_activate", "hostname"};
  // What each update step can change besides its own attribute. A reinstall
  // (application or OS change) goes through the install again and may come
  // back with a new password and console; a backup change may cost more;
  // private networks come with their addresses.
  const std::vector<std::string> reinstalled = {
      "os",           "os_id",        "app_id",  "default_password", "status",
      "power_status", "server_state", "kvm_url",
  };
  r.UpdateEffects = {
      {{"app_id", "os_id"}, reinstalled},
      {{"auto_backup"}, {"cost_per_month"}},
      {{"network_ids"}, {"network_macs", "network_ips", "internal_ip"}},
  };
  r.Drifting = {"pending_charges", "current_bandwidth"};
  return r;
}

}  // namespace nimbo
