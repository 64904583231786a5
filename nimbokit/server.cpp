/*
 * Turns each operation on a server instance into one HTTP request under "/v1/server/". A method
 * packs its arguments into a Values, and the helpers in nimbokit::ops carry it as a POST form for
 * a change or creation, or as a URL query for a listing or other GET. Replies to plain changes are
 * dropped, so those methods report only success or the error; the others decode the body into
 * records, and some reshape it by merging, flattening or picking one list. The methods share no
 * state but the client pointer, which is dereferenced unchecked, so it must point to a live Client
 * for as long as the handler is used.
 */
#include "nimbokit/not_found.h"
#include "nimbokit/server.h"

#include <string_view>
#include <utility>

#include "nimbokit/base64.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

// The form of the many operations that name only the instance.
Values ByID(const std::string& id) {
  // The same Values serves as a form body for the POST operations and as a URL query for the GET
  // ones. The ID is not checked here; an empty one is still sent.
  Values v;
  v.Add("SUBID", id);
  return v;
}

// ByID plus one field. The field is added even when its value is empty, unlike with AddIfNotEmpty,
// so the setters below can send an empty label or tag. Name and value are taken by value and moved
// into the form.
Values ByIDWith(const std::string& id, std::string name, std::string value) {
  Values v = ByID(id);
  v.Add(std::move(name), std::move(value));
  return v;
}

// Puts the separator only between items: {"a", "b", "c"} with "," gives "a,b,c", one item gives
// itself, and an empty list gives an empty string. Items are not escaped, so one that contains the
// separator cannot be told apart from two.
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// An empty string stands for "not given": the field is left out of the form instead of being sent
// with an empty value.
void AddIfNotEmpty(Values& form, std::string name, const std::string& value) {
  if (!value.empty()) form.Add(std::move(name), value);
}

// A false flag adds nothing, not "no"; compare notify_activate in CreateServerForm, which is sent
// both ways.
void AddYesIf(Values& form, std::string name, bool on) {
  if (on) form.Add(std::move(name), "yes");
}

// A reply that maps the instance ID to a list: the list under the last key.
template <typename T>
tfsdk::Result<std::vector<T>> LastKeyedList(const Client& client, const Context& ctx,
                                            std::string_view path, const Values& query) {
  // Last() points into the local reply, so the list is copied out before the reply goes away. A
  // null pointer means that there is no last entry, and the caller gets an empty list, not an
  // error.
  auto keyed = ops::Get<json::Keyed<std::vector<T>>>(client, ctx, path, query);
  if (!keyed) return keyed.error();
  const std::vector<T>* last = keyed->Last();
  return last == nullptr ? std::vector<T>() : *last;
}

}  // namespace

// Joins the two traffic lists into one row per incoming pair, matched by date and kept in incoming
// order. With incoming [d1, 10], [d2, 20] and outgoing [d2, 5], [d3, 7] the result is {d1,
// incoming 10} and {d2, incoming 20, outgoing 5}. A row without outgoing data has no "outgoing"
// key, so readers must not assume it; an outgoing date without an incoming row is dropped.
std::vector<BandwidthEntry> MergeBandwidth(const BandwidthReply& reply) {
  std::vector<BandwidthEntry> out;
  for (const auto& pair : reply.IncomingBytes) {
    // pair[0] and pair[1] are read below, so a shorter pair is skipped; elements after the second
    // are ignored.
    if (pair.size() < 2) continue;
    out.push_back({{"date", pair[0]}, {"incoming", pair[1]}});
  }
  for (const auto& pair : reply.OutgoingBytes) {
    if (pair.size() < 2) continue;
    for (auto& entry : out) {
      // Each row got its "date" in the first loop, so this lookup does not insert a key. The break
      // gives the value to the first row of that date only; a later outgoing pair with the same
      // date overwrites it.
      if (entry["date"] == pair[0]) {
        entry["outgoing"] = pair[1];
        break;
      }
    }
  }
  return out;
}

// Builds the form apart from sending it; Create below posts the result. The three IDs are sent
// whatever their value, zero included, while most options are sent only when set.
Values CreateServerForm(int64_t region_id, int64_t plan_id, int64_t os_id,
                        const ServerOptions* options) {
  Values form;
  form.Add("DCID", std::to_string(region_id));
  form.Add("VPSPLANID", std::to_string(plan_id));
  form.Add("OSID", std::to_string(os_id));
  // Null options are not the same as options left at their defaults: here the form ends after the
  // three IDs, whereas any options object also adds notify_activate.
  if (options == nullptr) return form;
  const ServerOptions& o = *options;
  AddIfNotEmpty(form, "ipxe_chain_url", o.IPXEChain);
  // Zero stands for "no ISO chosen", so it is not sent as an ID.
  if (o.IsoID != 0) form.Add("ISOID", std::to_string(o.IsoID));
  AddIfNotEmpty(form, "SNAPSHOTID", o.SnapshotID);
  AddIfNotEmpty(form, "SCRIPTID", o.ScriptID);
  AddYesIf(form, "enable_ipv6", o.EnableIPV6);
  if (o.EnablePrivateNetwork) {
    // Private networking switched on at creation wins over a list of
    // networks, which is then not sent.
    form.Add("enable_private_network", "yes");
  } else {
    // Adds one field per network, all under the same name: IDs "n1" and "n2" give two NETWORKID[]
    // fields. An empty list adds none.
    for (const auto& id : o.NetworkID) form.Add("NETWORKID[]", id);
  }
  AddIfNotEmpty(form, "label", o.Label);
  // Unlike the networks, the keys travel in a single field: "k1" and "k2" become "k1,k2". The
  // check keeps an empty list from sending an empty SSHKEYID.
  if (!o.SSHKeyIDs.empty()) form.Add("SSHKEYID", Join(o.SSHKeyIDs, ","));
  AddYesIf(form, "auto_backups", o.AutoBackups);
  AddIfNotEmpty(form, "APPID", o.AppID);
  // Options hold the raw user data; it is encoded only here, so callers must not encode it
  // themselves.
  if (!o.UserData.empty()) form.Add("userdata", Base64Encode(o.UserData));
  // Sent in both cases, so the caller's choice is explicit in the request and a false value does
  // not fall back to whatever the service assumes.
  form.Add("notify_activate", o.NotifyActivate ? "yes" : "no");
  AddYesIf(form, "ddos_protection", o.DDOSProtection);
  AddIfNotEmpty(form, "reserved_ip_v4", o.ReservedIPV4);
  AddIfNotEmpty(form, "hostname", o.Hostname);
  AddIfNotEmpty(form, "tag", o.Tag);
  AddIfNotEmpty(form, "FIREWALLGROUPID", o.FirewallGroupID);
  return form;
}

// The reply is not decoded, so the caller does not get the new address from this call; IPV4Info
// reads the instance's addresses.
tfsdk::Error ServerServiceHandler::AddIPV4(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/create_ipv4", ByID(id));
}

tfsdk::Result<nimbokit::AppInfo> ServerServiceHandler::AppInfo(const Context& ctx,
                                                               const std::string& id) const {
  // The type is written with its namespace because inside this class the plain name AppInfo means
  // the method.
  return ops::Get<nimbokit::AppInfo>(*client, ctx, "/v1/server/get_app_info", ByID(id));
}

tfsdk::Result<std::vector<BandwidthEntry>> ServerServiceHandler::Bandwidth(
    const Context& ctx, const std::string& id) const {
  // The reply holds incoming and outgoing traffic as separate lists; MergeBandwidth turns them
  // into rows by date.
  auto reply = ops::Get<BandwidthReply>(*client, ctx, "/v1/server/bandwidth", ByID(id));
  if (!reply) return reply.error();
  return MergeBandwidth(*reply);
}

tfsdk::Error ServerServiceHandler::ChangeApp(const Context& ctx, const std::string& id,
                                             const std::string& app_id) const {
  return ops::Change(*client, ctx, "/v1/server/app_change", ByIDWith(id, "APPID", app_id));
}

tfsdk::Error ServerServiceHandler::ChangeOS(const Context& ctx, const std::string& id,
                                            const std::string& os_id) const {
  // The ID travels as text, while OS::OsID, as returned by ListOS, is a number; convert it with
  // std::to_string first.
  return ops::Change(*client, ctx, "/v1/server/os_change", ByIDWith(id, "OSID", os_id));
}

tfsdk::Result<Server> ServerServiceHandler::Create(const Context& ctx, int64_t region_id,
                                                   int64_t plan_id, int64_t os_id,
                                                   const ServerOptions* options) const {
  // Only InstanceID is filled in the returned record; the other fields keep their defaults until
  // the caller reads the instance with GetServer. An error does not prove that nothing was
  // created: a 200 reply without a usable SUBID also ends here, after the service has acted, so a
  // blind retry can create a second instance.
  tfsdk::Result<std::string> id =
      ops::Create(*client, ctx, "/v1/server/create",
                  CreateServerForm(region_id, plan_id, os_id, options), "SUBID");
  if (!id) return id.error();
  Server created;
  created.InstanceID = std::move(*id);
  return created;
}

tfsdk::Error ServerServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/destroy", ByID(id));
}

tfsdk::Error ServerServiceHandler::DeleteReverseIPV6(const Context& ctx, const std::string& id,
                                                     const std::string& ip) const {
  return ops::Change(*client, ctx, "/v1/server/reverse_delete_ipv6", ByIDWith(id, "ip", ip));
}

tfsdk::Error ServerServiceHandler::DestroyIPV4(const Context& ctx, const std::string& id,
                                               const std::string& ip) const {
  return ops::Change(*client, ctx, "/v1/server/destroy_ipv4", ByIDWith(id, "ip", ip));
}

tfsdk::Error ServerServiceHandler::DisableBackup(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/backup_disable", ByID(id));
}

tfsdk::Error ServerServiceHandler::DisablePrivateNetwork(const Context& ctx, const std::string& id,
                                                         const std::string& network_id) const {
  return ops::Change(*client, ctx, "/v1/server/private_network_disable",
                     ByIDWith(id, "NETWORKID", network_id));
}

tfsdk::Error ServerServiceHandler::EnableBackup(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/backup_enable", ByID(id));
}

tfsdk::Error ServerServiceHandler::EnableIPV6(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/ipv6_enable", ByID(id));
}

tfsdk::Error ServerServiceHandler::EnablePrivateNetwork(const Context& ctx, const std::string& id,
                                                        const std::string& network_id) const {
  // One network per call, under the plain name NETWORKID; the creation form uses NETWORKID[] for
  // its list.
  return ops::Change(*client, ctx, "/v1/server/private_network_enable",
                     ByIDWith(id, "NETWORKID", network_id));
}

tfsdk::Result<BackupSchedule> ServerServiceHandler::GetBackupSchedule(const Context& ctx,
                                                                      const std::string& id) const {
  // A read, but sent as a POST with the ID in the form, unlike the GET reads around it.
  return ops::Post<BackupSchedule>(*client, ctx, "/v1/server/backup_get_schedule", ByID(id));
}

tfsdk::Result<Server> ServerServiceHandler::GetServer(const Context& ctx,
                                                      const std::string& id) const {
  // Uses the same path as List, but with a SUBID the reply is decoded as one record, not as an
  // object keyed by ID. The service's refusal is recognised by its opening words, so "Invalid
  // server" and any text that begins with it become kNotFound; transport errors and other refusals
  // pass through unchanged.
  return MarkNotFound(ops::Get<Server>(*client, ctx, "/v1/server/list", ByID(id)), "Invalid server",
                      Wording::kStartsWith);
}

tfsdk::Result<nimbokit::UserData> ServerServiceHandler::GetUserData(const Context& ctx,
                                                                    const std::string& id) const {
  return ops::Get<nimbokit::UserData>(*client, ctx, "/v1/server/get_user_data", ByID(id));
}

tfsdk::Error ServerServiceHandler::Halt(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/halt", ByID(id));
}

tfsdk::Result<std::vector<IPV4>> ServerServiceHandler::IPV4Info(const Context& ctx,
                                                                const std::string& id,
                                                                bool public_network) const {
  Values query = ByID(id);
  if (public_network) query.Add("public_network", id);
  return LastKeyedList<IPV4>(*client, ctx, "/v1/server/list_ipv4", query);
}

tfsdk::Result<std::vector<IPV6>> ServerServiceHandler::IPV6Info(const Context& ctx,
                                                                const std::string& id) const {
  // The reply is keyed by instance ID, and since one instance is asked for, the last key's list is
  // the one returned.
  return LastKeyedList<IPV6>(*client, ctx, "/v1/server/list_ipv6", ByID(id));
}

tfsdk::Error ServerServiceHandler::IsoAttach(const Context& ctx, const std::string& id,
                                             const std::string& iso_id) const {
  return ops::Change(*client, ctx, "/v1/server/iso_attach", ByIDWith(id, "ISOID", iso_id));
}

tfsdk::Error ServerServiceHandler::IsoDetach(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/iso_detach", ByID(id));
}

tfsdk::Result<ServerIso> ServerServiceHandler::IsoStatus(const Context& ctx,
                                                         const std::string& id) const {
  return ops::Get<ServerIso>(*client, ctx, "/v1/server/iso_status", ByID(id));
}

tfsdk::Result<std::vector<Server>> ServerServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Server>(*client, ctx, "/v1/server/list");
}

tfsdk::Result<std::vector<Server>> ServerServiceHandler::ListKept(
    const Context& ctx, const std::function<bool(const Server&)>& keep) const {
  // The filter runs here, on decoded records, not at the service: the whole listing is still
  // transferred, but rejected records never enter the result. The function must not be empty,
  // since calling an empty std::function throws.
  return ops::GetKeyedListKept<Server>(*client, ctx, "/v1/server/list", keep);
}

tfsdk::Result<std::vector<Application>> ServerServiceHandler::ListApps(
    const Context& ctx, const std::string& id) const {
  return ops::GetKeyedList<Application>(*client, ctx, "/v1/server/app_change_list", ByID(id));
}

tfsdk::Result<std::vector<Server>> ServerServiceHandler::ListByLabel(
    const Context& ctx, const std::string& label) const {
  // The filter goes to the service as a query field, and the records that come back are not
  // checked again here. An empty label is still sent as a field, not turned into a plain List.
  Values query;
  query.Add("label", label);
  return ops::GetKeyedList<Server>(*client, ctx, "/v1/server/list", query);
}

tfsdk::Result<std::vector<Server>> ServerServiceHandler::ListByMainIP(const Context& ctx,
                                                                      const std::string& ip) const {
  Values query;
  query.Add("main_ip", ip);
  return ops::GetKeyedList<Server>(*client, ctx, "/v1/server/list", query);
}

tfsdk::Result<std::vector<Server>> ServerServiceHandler::ListByTag(const Context& ctx,
                                                                   const std::string& tag) const {
  Values query;
  query.Add("tag", tag);
  return ops::GetKeyedList<Server>(*client, ctx, "/v1/server/list", query);
}

tfsdk::Result<std::vector<nimbokit::OS>> ServerServiceHandler::ListOS(const Context& ctx,
                                                                      const std::string& id) const {
  return ops::GetKeyedList<nimbokit::OS>(*client, ctx, "/v1/server/os_change_list", ByID(id));
}

tfsdk::Result<std::vector<PrivateNetwork>> ServerServiceHandler::ListPrivateNetworks(
    const Context& ctx, const std::string& id) const {
  return ops::GetKeyedList<PrivateNetwork>(*client, ctx, "/v1/server/private_networks", ByID(id));
}

tfsdk::Result<std::vector<ReverseIPV6>> ServerServiceHandler::ListReverseIPV6(
    const Context& ctx, const std::string& id) const {
  // Joins the lists of all keys, where LastKeyedList would keep just one: {"1": [a, b], "2": [c]}
  // gives a, b, c. The keys themselves are dropped, and a reply without entries gives an empty
  // list.
  auto keyed = ops::Get<json::Keyed<std::vector<ReverseIPV6>>>(
      *client, ctx, "/v1/server/reverse_list_ipv6", ByID(id));
  if (!keyed) return keyed.error();
  std::vector<ReverseIPV6> out;
  for (const auto& [key, entries] : keyed->entries) {
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

tfsdk::Result<std::vector<int64_t>> ServerServiceHandler::ListUpgradePlan(
    const Context& ctx, const std::string& id) const {
  // The reply is a plain array of numbers, not an object keyed by ID, hence Get with a vector. The
  // pipeline does not decode a body of exactly "[]", which leaves the fresh vector empty: no plans
  // is a success, not an error.
  return ops::Get<std::vector<int64_t>>(*client, ctx, "/v1/server/upgrade_plan_list", ByID(id));
}

tfsdk::Result<std::vector<int64_t>> ServerServiceHandler::Neighbors(const Context& ctx,
                                                                    const std::string& id) const {
  return ops::Get<std::vector<int64_t>>(*client, ctx, "/v1/server/neighbors", ByID(id));
}

tfsdk::Error ServerServiceHandler::Reboot(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/reboot", ByID(id));
}

tfsdk::Error ServerServiceHandler::Reinstall(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/reinstall", ByID(id));
}

tfsdk::Error ServerServiceHandler::RestoreBackup(const Context& ctx, const std::string& id,
                                                 const std::string& backup_id) const {
  return ops::Change(*client, ctx, "/v1/server/restore_backup",
                     ByIDWith(id, "BACKUPID", backup_id));
}

tfsdk::Error ServerServiceHandler::RestoreSnapshot(const Context& ctx, const std::string& id,
                                                   const std::string& snapshot_id) const {
  return ops::Change(*client, ctx, "/v1/server/restore_snapshot",
                     ByIDWith(id, "SNAPSHOTID", snapshot_id));
}

tfsdk::Error ServerServiceHandler::SetBackupSchedule(const Context& ctx, const std::string& id,
                                                     const BackupSchedule& schedule) const {
  // Sends the whole schedule each time, zeros included: Hour 8 with Dow and Dom 0 gives hour=8,
  // dow=0, dom=0. To change one value, start from what GetBackupSchedule returns, or the other
  // fields are sent with whatever the new record holds.
  Values form = ByID(id);
  form.Add("cron_type", schedule.CronType);
  form.Add("hour", std::to_string(schedule.Hour));
  form.Add("dow", std::to_string(schedule.Dow));
  form.Add("dom", std::to_string(schedule.Dom));
  return ops::Change(*client, ctx, "/v1/server/backup_set_schedule", form);
}

tfsdk::Error ServerServiceHandler::SetDefaultReverseIPV4(const Context& ctx, const std::string& id,
                                                         const std::string& ip) const {
  return ops::Change(*client, ctx, "/v1/server/reverse_default_ipv4", ByIDWith(id, "ip", ip));
}

tfsdk::Error ServerServiceHandler::SetFirewallGroup(const Context& ctx, const std::string& id,
                                                    const std::string& firewall_group_id) const {
  // An empty group ID is sent as an empty field here, whereas CreateServerForm leaves the field
  // out.
  return ops::Change(*client, ctx, "/v1/server/firewall_group_set",
                     ByIDWith(id, "FIREWALLGROUPID", firewall_group_id));
}

tfsdk::Error ServerServiceHandler::SetLabel(const Context& ctx, const std::string& id,
                                            const std::string& label) const {
  return ops::Change(*client, ctx, "/v1/server/label_set", ByIDWith(id, "label", label));
}

tfsdk::Error ServerServiceHandler::SetReverseIPV4(const Context& ctx, const std::string& id,
                                                  const std::string& ip,
                                                  const std::string& entry) const {
  // Three fields in all: the instance, the address and its reverse entry. SetReverseIPV6 builds
  // the same form and differs only in its path.
  Values form = ByIDWith(id, "ip", ip);
  form.Add("entry", entry);
  return ops::Change(*client, ctx, "/v1/server/reverse_set_ipv4", form);
}

tfsdk::Error ServerServiceHandler::SetReverseIPV6(const Context& ctx, const std::string& id,
                                                  const std::string& ip,
                                                  const std::string& entry) const {
  Values form = ByIDWith(id, "ip", ip);
  form.Add("entry", entry);
  return ops::Change(*client, ctx, "/v1/server/reverse_set_ipv6", form);
}

tfsdk::Error ServerServiceHandler::SetTag(const Context& ctx, const std::string& id,
                                          const std::string& tag) const {
  return ops::Change(*client, ctx, "/v1/server/tag_set", ByIDWith(id, "tag", tag));
}

tfsdk::Error ServerServiceHandler::SetUserData(const Context& ctx, const std::string& id,
                                               const std::string& user_data) const {
  // Takes raw data and encodes it as CreateServerForm does: "abc" is sent as "YWJj". Text that is
  // already Base64 would be encoded twice. Unlike at creation, the field is sent for empty data
  // too.
  return ops::Change(*client, ctx, "/v1/server/set_user_data",
                     ByIDWith(id, "userdata", Base64Encode(user_data)));
}

tfsdk::Error ServerServiceHandler::Start(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/server/start", ByID(id));
}

tfsdk::Error ServerServiceHandler::UpgradePlan(const Context& ctx, const std::string& id,
                                               const std::string& plan_id) const {
  // The plan ID is text here but an integer in Create and in the list from ListUpgradePlan, so an
  // ID taken from that list needs std::to_string.
  return ops::Change(*client, ctx, "/v1/server/upgrade_plan", ByIDWith(id, "VPSPLANID", plan_id));
}

}  // namespace nimbokit
