/*
 * Turns create, read, update and delete of a virtual server into calls to the service's API.
 * Validation and create share one install-source rule: optionCheck finds the chosen one of
 * application, ISO and snapshot, and osGiven decides whether os_id competes with it. A create, an
 * application change and an OS change are each followed by two polling waits, on the status and
 * then on the power status. Create and update finish with the read, so one function fills state
 * from what the service reports. The ID has to be set before a wait starts, because the polling
 * closure copies it.
 */
#include "nimbo/resource_nimbo_server.h"

#include <algorithm>
#include <any>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "nimbo/server_common.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

using tfsdk::schema::RefreshResult;

// OS IDs that stand for "installed from something other than an OS image".
constexpr int64_t kApplicationOSID = 186;
constexpr int64_t kISOOSID = 159;
constexpr int64_t kSnapshotOSID = 164;

// States a wait may pass through on the way to its target: "pending" and "installing" come before
// "active", "stopped" before "running". A further in-between state of the service has to be added
// here, or the waiter does not know it as one.
const std::vector<std::string> kStatusPending = {"pending", "installing"};
const std::vector<std::string> kPowerPending = {"stopped"};

// The elements of a list value as strings; null, unknown or non-list gives none.
std::vector<std::string> stringsOf(const Value& v) {
  std::vector<std::string> out;
  // The null and unknown tests come first, so that Elements() is only asked of a list that has a
  // value. An attribute that was never set therefore compares as an empty list in the update.
  if (v.IsNull() || v.IsUnknown() || !v.type().IsCollection()) return out;
  for (const Value& e : v.Elements()) {
    // Null and unknown elements are skipped, as neither has a string to take.
    if (!e.IsNull() && e.IsKnown()) out.push_back(e.AsString());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A whole decimal number with an optional sign, nothing else.
Result<int64_t> parseDecimal(const std::string& text) {
  // A view into `text`, so that dropping the sign copies nothing; `text` stays whole for the error
  // messages.
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand: from_chars accepts no plus sign at all, and a minus only for
  // signed types, while the magnitude is read as unsigned.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The empty test matters for "" and a lone "-": from_chars would return a pointer equal to `end`
  // with the magnitude still 0, and the text would pass as zero. A second sign, as in "+-5", stops
  // here too.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    return Error::New("parsing \"" + text + "\": invalid syntax");
  }
  uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
  // Tested before the range, because from_chars moves past all the digits even when they overflow.
  // Twenty nines followed by "x" are thus a syntax error, and twenty nines alone are out of range.
  if (ptr != end) return Error::New("parsing \"" + text + "\": invalid syntax");
  // The negative side reaches one further: 9223372036854775808 is allowed after a minus, but only
  // 9223372036854775807 without one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return Error::New("parsing \"" + text + "\": value out of range");
  }
  // Negating in unsigned arithmetic keeps the lowest value legal: for a magnitude of 2^63, 0 -
  // 2^63 wraps to 2^63, which converts to the smallest int64_t. Negating that value as a signed
  // number would overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Waits until the instance's `field` ("status" or "power_status") reaches
// `target`, passing through `pending`; the waiter's result, unchanged.
Result<std::any> waitForServerAvailable(ResourceData& d, const std::string& target,
                                        const std::vector<std::string>& pending,
                                        const std::string& field, const Meta& meta) {
  tfsdk::Log("[INFO] Waiting for Server (" + d.Id() + ") to have " + field + " of " + target);
  // The refresh copies the ID and the call context at this point, so d must already carry the
  // server's ID.
  return serverWait(d, target, pending, newServerStateRefresh(d, meta, field)).WaitForState();
}

Error resourceNimboServerRead(ResourceData& d, const Meta& meta);

// Settles and checks the request, creates the instance, records its ID, waits for the install and
// then for power, and ends with a read for the computed attributes. An error before SetId leaves
// no ID behind; an error after it leaves the ID in place.
Error resourceNimboServerCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Built before the first call to the service, so a conflict between install sources costs no
  // instance.
  auto request = serverCreateRequest(d);
  if (!request.ok()) return request.error();

  tfsdk::Log("[INFO] Creating server");
  auto created = (*client)->Server->Create(callContext(d), request->RegionID, request->PlanID,
                                           request->OsID, &request->Options);
  if (!created.ok()) return created.error().Prefixed("Error creating server: ");
  // Set before the waits for two reasons: the refresh polls by this ID, and an instance whose wait
  // fails or is interrupted stays recorded instead of running on unknown to the state.
  d.SetId(created->InstanceID);

  auto active = waitForServerAvailable(d, "active", kStatusPending, "status", meta);
  if (!active.ok()) {
    return active.error().Prefixed("Error while waiting for Server " + d.Id() +
                                   " to be completed: ");
  }
  // A separate wait, as an "active" server can still be "stopped". The read that follows then
  // records a server that is installed and running.
  auto running = waitForServerAvailable(d, "running", kPowerPending, "power_status", meta);
  if (!running.ok()) {
    return running.error().Prefixed("Error while waiting for Server " + d.Id() +
                                    " to be in a active state : ");
  }
  return resourceNimboServerRead(d, meta);
}

// Fetches the server and its private networks, then writes state group by group. A server that is
// gone counts as success with the resource forgotten; any other failure is returned. An error part
// of the way through leaves the attributes set before it in d.
Error resourceNimboServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;

  auto server = servers.GetServer(callContext(d), d.Id());
  // Not-found is let through to the test below, which treats it as a vanished server. Other errors
  // stop here, so a failed call is not mistaken for a deletion.
  if (!server.ok() && !server.error().Is(ErrorKind::kNotFound)) {
    return server.error().Prefixed("Error getting instance (" + d.Id() + "): ");
  }
  // An empty reply ("[]") or another server's record is no server of this
  // ID: it is gone, as with "Invalid server".
  if (!server.ok() || server->InstanceID != d.Id()) {
    forgetGone(d, "Removing instance (" + d.Id() + ") because it is gone");
    return {};
  }
  auto networks = servers.ListPrivateNetworks(callContext(d), d.Id());
  if (!networks.ok()) {
    return networks.error().Prefixed("Error getting private networks for server  " + d.Id() +
                                     " : ");
  }
  // Both maps are keyed by network ID, so one lookup key gives the server's MAC address and its IP
  // address on that network.
  std::map<std::string, std::string> macs;
  std::map<std::string, std::string> ips;
  for (const auto& n : *networks) {
    macs[n.NetworkID] = n.MacAddress;
    ips[n.NetworkID] = n.IPAddress;
  }
  // Must run before `network_ids` is set below, because the list d holds now supplies the order to
  // keep.
  const std::vector<std::string> ids = orderNetworkIDs(*networks, d.GetStringList("network_ids"));

  const nimbokit::Server& s = *server;
  if (auto err = d.SetAll({
          {"os", s.Os},
          {"ram", s.RAM},
          {"disk", s.Disk},
          {"main_ip", s.MainIP},
          {"vps_cpu_count", s.VPSCpus},
          {"location", s.Location},
          {"default_password", s.DefaultPassword},
          {"date_created", s.Created},
          {"pending_charges", s.PendingCharges},
          {"status", s.Status},
          {"cost_per_month", s.Cost},
          {"current_bandwidth", s.CurrentBandwidth},
          {"allowed_bandwidth", s.AllowedBandwidth},
          {"netmask_v4", s.NetmaskV4},
          {"gateway_v4", s.GatewayV4},
          {"power_status", s.PowerStatus},
          {"server_state", s.ServerState},
          {"internal_ip", s.InternalIP},
          {"kvm_url", s.KVMUrl},
      })) {
    return err;
  }
  if (auto err = d.Set("network_macs", macs)) {
    return Error::New("Error setting `network_macs`: " + tfsdk::ErrorStructText(err));
  }
  if (auto err = d.Set("network_ips", ips)) {
    return Error::New("Error setting `network_ips`: " + tfsdk::ErrorStructText(err));
  }
  if (auto err = d.Set("network_ids", ids)) {
    return Error::New("Error setting `network_ids`: " + tfsdk::ErrorStructText(err));
  }
  if (auto err = setV6Networks(d, s.V6Networks)) return err;
  if (auto err = d.Set("tag", s.Tag)) return err;
  // The service writes "0" for "in no group"; a state that says so with ""
  // keeps its own spelling, or every plan would change it back.
  const bool empty_for_none = s.FirewallGroupID == "0" && d.HasValue("firewall_group_id") &&
                              d.GetString("firewall_group_id").empty();
  // With "0" reported, a state holding "" is left alone, while a state with no value gets "0". Any
  // other group ID is written as it comes.
  if (!empty_for_none) {
    if (auto err = d.Set("firewall_group_id", s.FirewallGroupID)) return err;
  }

  // The service sends these IDs as text, but the schema holds integers. The short name serves
  // twice: "region" gives the attribute "region_id" and the error text "regionID".
  const std::pair<const char*, const std::string*> conversions[] = {
      {"region", &s.RegionID}, {"plan", &s.PlanID}, {"os", &s.OsID}, {"app", &s.AppID}};
  for (const auto& [name, text] : conversions) {
    // Parsed strictly, so an empty or malformed ID fails the read rather than being stored as 0.
    // For example, "12" in RegionID sets region_id to 12.
    auto number = parseDecimal(*text);
    if (!number.ok()) {
      return number.error().Prefixed(std::string("Error while getting ") + name +
                                     "ID for server : ");
    }
    if (auto err = d.Set(std::string(name) + "_id", *number)) return err;
  }
  return {};
}

// The two waits that follow an install-type change.
Error waitAfterReinstall(ResourceData& d, const Meta& meta) {
  // The same two targets, in the same order, as after a create, since a reinstall goes through the
  // install again.
  auto active = waitForServerAvailable(d, "active", kStatusPending, "status", meta);
  if (active.ok()) {
    auto running = waitForServerAvailable(d, "running", kPowerPending, "power_status", meta);
    if (running.ok()) return {};
    // Puts the second wait's error into the first result, so that the one return below words
    // either failure.
    active = running.error();
  }
  return active.error().Prefixed("Error while waiting for Server " + d.Id() +
                                 " to be in a active state : ");
}

// Applies each requested change with its own call, in a fixed order, and ends with a read. The
// first failure returns at once: earlier changes are already in effect at the service, later ones
// have not been sent, and the closing read is skipped.
Error resourceNimboServerUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;
  const std::string id = d.Id();
  // Gives the single-call steps one error format. It captures `id` by reference, which holds
  // because it is only used inside this function.
  auto failed = [&](const std::string& what, const Error& err) {
    return err.Prefixed("Error occured while " + what + " for server " + id + " : ");
  };

  if (askedToChange(d, "auto_backup")) {
    tfsdk::Log("[INFO] Updating auto backups");
    if (d.GetBool("auto_backup")) {
      if (auto err = servers.EnableBackup(callContext(d), id)) {
        return failed("enabling auto_backup", err);
      }
    } else {
      if (auto err = servers.DisableBackup(callContext(d), id)) {
        return failed("disabling auto_backup", err);
      }
    }
  }
  if (askedToChange(d, "app_id")) {
    tfsdk::Log("[INFO] Updating app_id");
    // The API takes the ID as text although the attribute is an integer.
    if (auto err = servers.ChangeApp(callContext(d), id, std::to_string(d.GetInt("app_id")))) {
      return failed("updating app_id", err);
    }
    // Waited out here so that the steps below, a possible OS change among them, meet a server that
    // has finished reinstalling.
    if (auto err = waitAfterReinstall(d, meta)) return err;
  }
  if (askedToChange(d, "os_id")) {
    tfsdk::Log("[INFO] Updating os_id");
    if (auto err = servers.ChangeOS(callContext(d), id, std::to_string(d.GetInt("os_id")))) {
      return failed("updating os_id", err);
    }
    // Same reason as for the application: the settings and networks below are sent only once the
    // server is running again.
    if (auto err = waitAfterReinstall(d, meta)) return err;
  }
  if (askedToChange(d, "user_data")) {
    tfsdk::Log("[INFO] Updating user_data");
    if (auto err = servers.SetUserData(callContext(d), id, d.GetString("user_data"))) {
      return failed("updating user_data", err);
    }
  }
  if (askedToChange(d, "firewall_group_id")) {
    tfsdk::Log("[INFO] Updating firewall_group_id");
    if (auto err = servers.SetFirewallGroup(callContext(d), id, d.GetString("firewall_group_id"))) {
      return failed("updating firewall_group_id", err);
    }
  }
  if (askedToChange(d, "tag")) {
    tfsdk::Log("[INFO] Updating tag");
    if (auto err = servers.SetTag(callContext(d), id, d.GetString("tag"))) {
      return failed("updating tag", err);
    }
  }
  if (askedToChange(d, "label")) {
    tfsdk::Log("[INFO] Updating label");
    if (auto err = servers.SetLabel(callContext(d), id, d.GetString("label"))) {
      return failed("updating label", err);
    }
  }
  if (askedToChange(d, "network_ids")) {
    tfsdk::Log("[INFO] Updating network_ids");
    // Compares the list before and after, so only the differences reach the service. From [a, b]
    // to [b, c], c is attached, a is detached and b is untouched; a mere reordering makes no call.
    auto [old_value, new_value] = d.GetChange("network_ids");
    const std::vector<std::string> old_ids = stringsOf(old_value);
    const std::vector<std::string> new_ids = stringsOf(new_value);
    // Additions go first, so a server moving from one network to another is on both for a moment
    // rather than on neither.
    for (const auto& network : new_ids) {
      if (contains(old_ids, network)) continue;
      if (auto err = servers.EnablePrivateNetwork(callContext(d), id, network)) {
        return err.Prefixed("Error attaching network id " + network + " to server " + id + " : ");
      }
    }
    // Reached only when every addition succeeded; a failed attach leaves the old networks
    // connected.
    for (const auto& network : old_ids) {
      if (contains(new_ids, network)) continue;
      if (auto err = servers.DisablePrivateNetwork(callContext(d), id, network)) {
        return err.Prefixed("Error detaching network id " + network + " from server " + id + " : ");
      }
    }
  }
  return resourceNimboServerRead(d, meta);
}

// Detaches every private network and then destroys the instance. Any failure returns before the
// destroy call, so the instance still exists and a repeated delete starts again from a fresh
// listing.
Error resourceNimboServerDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::ServerService& servers = *(*client)->Server;
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Deleting instance (" + id + ")");

  // Asks the service instead of using `network_ids` from state, so networks attached outside this
  // configuration are detached as well.
  auto networks = servers.ListPrivateNetworks(callContext(d), id);
  if (!networks.ok()) {
    return networks.error().Prefixed("Error grabbing private networks associated to server " + id +
                                     " : ");
  }
  for (const auto& n : *networks) {
    if (auto err = servers.DisablePrivateNetwork(callContext(d), id, n.NetworkID)) {
      return err.Prefixed("Error detaching network id " + n.NetworkID + " from server " + id +
                          " : ");
    }
  }
  if (auto err = servers.Delete(callContext(d), id)) {
    return err.Prefixed("Error destroying instance " + id + " : ");
  }
  return {};
}

// Whether `os_id` is given as an install source beside `option` (the other
// source chosen, or ""). The OS ID that the service records for an
// application, ISO or snapshot install is what a read holds beside that
// source, so a configuration written from the state (an import's generated
// one) holds both: that ID names no second source.
bool osGiven(const ResourceData& d, const std::string& option) {
  // An unknown os_id counts as not given. Validation then stays quiet about it, and the create
  // decides once the value is settled.
  if (!d.IsKnown("os_id") || !isSet(d, "os_id")) return false;
  const int64_t os = d.GetInt("os_id");
  // With app_id chosen, os_id 186 is the service's own record and gives false, while 164 names a
  // different source and gives true, which the callers reject. The next two lines do the same for
  // ISO and snapshot.
  if (option == "app_id") return os != kApplicationOSID;
  if (option == "iso_id") return os != kISOOSID;
  if (option == "snapshot_id") return os != kSnapshotOSID;
  return true;
}

}  // namespace

// Collects the names whose flag is set and fails on two or more. The map iterates in key order,
// which is what sorts the names: app_id and iso_id both true give "[app_id iso_id]".
Result<std::string> optionCheck(const std::map<std::string, bool>& options) {
  std::vector<std::string> chosen;
  for (const auto& [name, set] : options) {
    if (set) chosen.push_back(name);
  }
  if (chosen.size() >= 2) {
    std::string list = "[";
    // Puts the space before every name but the first.
    for (size_t i = 0; i < chosen.size(); ++i) list += (i ? " " : "") + chosen[i];
    list += "]";
    return Error::InvalidInput("Too many options have been selected : " + list +
                               " : please select one");
  }
  return chosen.empty() ? std::string() : chosen.front();
}

// Applies the rule to values that may still be unknown. A clash between known values is reported
// at once; a missing source is reported only when nothing unknown could still supply one. At most
// one error is returned.
std::vector<tfsdk::schema::ConfigError> validateServerConfig(const ResourceData& c) {
  const char* const sources[] = {"app_id", "iso_id", "snapshot_id"};
  std::map<std::string, bool> chosen;
  std::string last;
  // Stays true only if os_id and all three other sources are known.
  bool all_known = c.IsKnown("os_id");
  for (const char* name : sources) {
    const bool known = c.IsKnown(name);
    all_known = all_known && known;
    // An unknown source counts as not chosen, so it cannot cause a conflict here; the create
    // repeats the check on the final values.
    chosen[name] = known && isSet(c, name);
    if (chosen[name]) last = name;
  }
  auto option = optionCheck(chosen);
  // Two or more sources are set in this case, so `last` is not empty; the error is attached to the
  // last of them in the order of `sources`.
  if (!option.ok()) return {{last, option.error().message()}};
  const bool os_set = osGiven(c, *option);
  if (!option->empty() && os_set)
    return {{*option, "Please do not set " + *option + " with os_id"}};
  // If os_id is unset and snapshot_id is unknown, `all_known` is false and the configuration
  // passes, as the snapshot may turn out to be the source.
  if (option->empty() && !os_set && all_known) {
    return {{"", "Error occurred while getting your intended os type"}};
  }
  return {};
}

// Applies the install-source rule to the planned values and turns them into the API's arguments.
// It sends nothing itself, so each error it returns comes before an instance exists.
Result<ServerCreateRequest> serverCreateRequest(const ResourceData& d) {
  auto option = optionCheck({{"app_id", isSet(d, "app_id")},
                             {"iso_id", isSet(d, "iso_id")},
                             {"snapshot_id", isSet(d, "snapshot_id")}});
  if (!option.ok()) return option.error();

  ServerCreateRequest r;
  // An alias into `r`, so filling `o` fills the request that is returned.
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
    if (!os_set) return Error::InvalidInput("Error occurred while getting your intended os type");
    // The only branch that sends the configured OS ID; the others send the fixed ID of their
    // source and name the source in the options.
    r.OsID = d.GetInt("os_id");
  } else if (os_set) {
    return Error::InvalidInput("Please do not set " + *option + " with os_id");
  } else if (*option == "app_id") {
    r.OsID = kApplicationOSID;
    o.AppID = std::to_string(d.GetInt("app_id"));
  } else if (*option == "iso_id") {
    r.OsID = kISOOSID;
    o.IsoID = d.GetInt("iso_id");
  } else {
    // Only snapshot_id can arrive here: optionCheck returns one of the three names passed to it or
    // "", and the other cases are handled above.
    r.OsID = kSnapshotOSID;
    o.SnapshotID = d.GetString("snapshot_id");
  }

  r.RegionID = d.GetInt("region_id");
  r.PlanID = d.GetInt("plan_id");
  // Both lists are copied only when set; otherwise the option keeps its default.
  if (isSet(d, "network_ids")) o.NetworkID = d.GetStringList("network_ids");
  if (isSet(d, "ssh_key_ids")) o.SSHKeyIDs = d.GetStringList("ssh_key_ids");
  return r;
}

// Builds the closure that the waiter polls. Each call gives the fetched server as the object and
// the chosen field as the state, or an error with neither.
tfsdk::schema::StateRefreshFunc newServerStateRefresh(ResourceData& d, const Meta& meta,
                                                      const std::string& field) {
  // Captures copies and not `d`, so the closure does not depend on the life of the ResourceData.
  // It also keeps the ID that d had at this moment.
  return [id = d.Id(), meta, field, context = callContext(d)]() -> RefreshResult {
    tfsdk::Log("[INFO] Creating Server");
    auto client = apiClient(meta);
    if (!client.ok()) return {{}, "", client.error()};
    auto server = (*client)->Server->GetServer(context, id);
    if (!server.ok()) {
      return {{}, "", server.error().Prefixed("Error retrieving Server " + id + " : ")};
    }
    if (field == "status") {
      tfsdk::Log("[INFO] The Server Status is " + server->Status);
      // Copied before the move: the braces below are evaluated left to right, so reading the
      // status there would read a server already moved from.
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

// Takes the IDs of `known` that are still attached, then the rest in sorted order. With c, a and b
// attached and [b, x] known, the result is [b, a, c]: x is dropped as no longer attached.
std::vector<std::string> orderNetworkIDs(const std::vector<nimbokit::PrivateNetwork>& attached,
                                         const std::vector<std::string>& known) {
  // A set, so a network listed twice counts once and whatever is left over comes out sorted.
  std::set<std::string> remaining;
  for (const auto& n : attached) remaining.insert(n.NetworkID);
  std::vector<std::string> out;
  for (const auto& id : known) {
    // erase returns 1 only the first time, so an ID repeated in `known` is put out once.
    if (remaining.erase(id) > 0) out.push_back(id);
  }
  out.insert(out.end(), remaining.begin(), remaining.end());
  return out;
}

// Ties the attributes to the callbacks above. A change to a ForceNew attribute replaces the
// server, so the update has no step for one. An attribute that becomes changeable in place needs a
// step there and, if it alters others, a row in UpdateEffects.
Resource resourceNimboServer() {
  SchemaMap schema = {
      {"region_id",
       {.Type = ValueType::kInt,
        .Required = true,
        .ForceNew = true,
        .Description =
            "ID of the region that holds the server (`DCID`). A change replaces the server."}},
      {"plan_id",
       {.Type = ValueType::kInt,
        .Required = true,
        .ForceNew = true,
        .Description = "ID of the plan (`VPSPLANID`). A change replaces the server."}},
      {"os_id",
       {.Type = ValueType::kInt,
        .Optional = true,
        .Computed = true,
        .Description = "ID of the operating system to install; one of the four install sources. "
                       "A change reinstalls the server in place. With another source it reads "
                       "back as that source's system ID (186 application, 159 ISO, 164 "
                       "snapshot)."}},
      {"app_id",
       {.Type = ValueType::kInt,
        .Optional = true,
        .Computed = true,
        .Description = "ID of the application to install; one of the four install sources. A "
                       "change reinstalls the server in place."}},
      {"iso_id",
       {.Type = ValueType::kInt,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description = "ID of an ISO image to install from; one of the four install sources. A "
                       "change replaces the server."}},
      {"snapshot_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description = "ID of a snapshot to install from; one of the four install sources. A "
                       "change replaces the server."}},
      {"script_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description =
            "ID of a startup script to run at installation. A change replaces the server."}},
      {"enable_ipv6",
       {.Type = ValueType::kBool,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description = "Give the server IPv6 addresses. A change replaces the server."}},
      {"enable_private_network",
       {.Type = ValueType::kBool,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description = "Switch private networking on at creation (the networks of "
                       "`network_ids` are then attached by the next apply). A change replaces "
                       "the server."}},
      {"network_ids",
       {.Type = ValueType::kList,
        .Optional = true,
        .Computed = true,
        .Description = "IDs of the private networks the server is attached to, in configured "
                       "order. A change attaches the added networks, then detaches the removed "
                       "ones, in place."}},
      {"ssh_key_ids",
       {.Type = ValueType::kList,
        .Optional = true,
        .ForceNew = true,
        .Description =
            "IDs of the SSH keys to install at creation. A change replaces the server."}},
      {"label",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "The server's label. Changed in place."}},
      {"tag",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "The server's tag. Changed in place."}},
      {"hostname",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "Host name given at creation. A later change is only recorded in state; "
                       "the server is not renamed."}},
      {"user_data",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description = "User data, as plain text (sent base64-encoded). Changed in place."}},
      {"auto_backup",
       {.Type = ValueType::kBool,
        .Optional = true,
        .Computed = true,
        .Description = "Automatic backups on or off. Changed in place."}},
      {"notify_activate",
       {.Type = ValueType::kBool,
        .Optional = true,
        .Computed = true,
        .ForceNew = true,
        .Description = "Ask the service to notify the account holder when the server is "
                       "activated. A change replaces the server."}},
      {"ddos_protection",
       {.Type = ValueType::kBool,
        .Optional = true,
        .Computed = true,
        .Description = "DDoS protection at creation. A later change is only recorded in state."}},
      {"firewall_group_id",
       {.Type = ValueType::kString,
        .Optional = true,
        .Computed = true,
        .Description =
            "ID of the firewall group the server belongs to (empty: none). Changed in place."}},
      {"ram",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Memory size, as the service writes it (`1024 MB`)."}},
      {"disk",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Disk description, as the service writes it."}},
      {"vps_cpu_count",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Number of virtual CPUs, as the service writes it."}},
      {"location",
       {.Type = ValueType::kString, .Computed = true, .Description = "Name of the region."}},
      {"default_password",
       {.Type = ValueType::kString,
        .Computed = true,
        .Sensitive = true,
        .Description = "The password set at installation; plans show it as `(sensitive value)`."}},
      {"date_created",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Creation time, as the service writes it."}},
      {"pending_charges",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Charges not yet billed; changes on its own."}},
      {"status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Life-cycle status: `pending`, `installing` or `active`."}},
      {"cost_per_month",
       {.Type = ValueType::kString, .Computed = true, .Description = "Monthly cost."}},
      {"current_bandwidth",
       {.Type = ValueType::kFloat,
        .Computed = true,
        .Description = "Bandwidth used in the current period, in GB; changes on its own."}},
      {"allowed_bandwidth",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Bandwidth allowance of the period, in GB."}},
      {"power_status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Power state: `stopped` or `running`."}},
      {"server_state",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "The service's further state word."}},
      {"internal_ip",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Address on the private network."}},
      {"kvm_url",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "URL of the server's KVM console."}},
      {"network_macs",
       {.Type = ValueType::kMap,
        .Computed = true,
        .Description = "Map from private network ID to the server's MAC address on it."}},
      {"network_ips",
       {.Type = ValueType::kMap,
        .Computed = true,
        .Description = "Map from private network ID to the server's address on it."}},
  };
  // The read also sets os, main_ip, netmask_v4 and gateway_v4, which the list above does not
  // declare; they have to come from this merge.
  schema.merge(serverReportedAttributes());

  return Resource{
      .Schema = std::move(schema),
      .Create = resourceNimboServerCreate,
      .Read = resourceNimboServerRead,
      .Update = resourceNimboServerUpdate,
      .Delete = resourceNimboServerDelete,
      .Importer = true,
      // Create-only inputs the service never reports: an import adopts them.
      .UnreadInputs = {"ssh_key_ids", "script_id", "iso_id", "snapshot_id", "enable_ipv6",
                       "enable_private_network", "notify_activate", "hostname"},
      .ValidateResource = validateServerConfig,
      // What each update step can change besides its own attribute. A
      // reinstall (application or OS change) goes through the install again
      // and may come back with a new password and console; a backup change
      // may cost more; private networks come with their addresses.
      .UpdateEffects =
          {
              {{"app_id", "os_id"},
               {"os", "os_id", "app_id", "default_password", "status", "power_status",
                "server_state", "kvm_url"}},
              {{"auto_backup"}, {"cost_per_month"}},
              {{"network_ids"}, {"network_macs", "network_ips", "internal_ip"}},
          },
      .Drifting = {"pending_charges", "current_bandwidth"},
      .Description =
          "A virtual server instance, installed from an operating system, an "
          "application, an ISO image or a snapshot",
      .IdDescription = "The server's ID (`SUBID`).",
  };
}

}  // namespace nimbo
