/*
 * Turns bare-metal server operations into requests under one path prefix and decodes the replies.
 * Most handler methods follow one route: PathOf builds the path, ByID or ByIDWith the parameters,
 * and an `ops` helper sends them, with Change for actions that return no data, Get for one record
 * and GetKeyedList for records keyed by ID. Bandwidth instead runs its own request, because its
 * reply needs a special decoder, and Create keeps only the new ID. Server records are read field
 * by field through the lenient reader. The methods work on nothing but their arguments and the
 * client.
 */
#include "nimbokit/not_found.h"
#include "nimbokit/bare_metal_server.h"

#include <cmath>
#include <limits>
#include <utility>

#include "nimbokit/base64.h"
#include "nimbokit/lenient.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

constexpr std::string_view kPath = "/v1/baremetal/";

std::string PathOf(std::string_view operation) {
  return std::string(kPath) + std::string(operation);
}

// Serves both as the query of reads and as the form of changes, since the per-server calls here
// all name the server by `SUBID`.
Values ByID(const std::string& id) {
  Values v;
  v.Add("SUBID", id);
  return v;
}

Values ByIDWith(const std::string& id, std::string name, std::string value) {
  Values v = ByID(id);
  v.Add(std::move(name), std::move(value));
  return v;
}

// An empty option is left out of the form rather than sent as an empty field, so the service is
// never told of it.
void AddIfNotEmpty(Values& form, std::string name, const std::string& value) {
  if (!value.empty()) form.Add(std::move(name), value);
}

// {"a", "b"} gives "a,b" and an empty list gives "". Nothing is escaped, so an item must not
// contain a comma itself.
std::string JoinedByComma(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out;
}

// A byte count: a JSON number truncated toward zero (held within 64 bits),
// anything else 0.
int64_t ByteCount(const json::Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(v);
  }
  if (!value.is_number()) return 0;
  // Fractions are cut toward zero: 1536.9 gives 1536 and -1.5 gives -1.
  const double v = std::trunc(value.get<double>());
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The literal rounds up to 2^63, the first double beyond int64_t, so the test has to be >= and
  // not >: casting 2^63 itself would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A reply keyed by server ID whose members are lists: the list of the
// member met last (empty for an empty reply).
template <typename T>
tfsdk::Result<std::vector<T>> LastKeyedList(const Client& client, const Context& ctx,
                                            std::string_view path, const Values& query) {
  auto keyed = ops::Get<json::Keyed<std::vector<T>>>(client, ctx, path, query);
  if (!keyed) return keyed.error();
  // Both callers ask for a single server, so one member is the normal case. Were there more, as in
  // {"1": [a], "2": [b]}, only [b] would be returned. A null pointer stands for a reply without
  // members.
  const std::vector<T>* last = keyed->Last();
  return last == nullptr ? std::vector<T>() : *last;
}

}  // namespace

// Region, plan and operating system are added even when empty; everything else depends on
// `options`, where a null pointer means that just these three fields are sent.
Values CreateBareMetalServerForm(const std::string& region_id, const std::string& plan_id,
                                 const std::string& os_id, const BareMetalServerOptions* options) {
  Values form;
  form.Add("DCID", region_id);
  form.Add("METALPLANID", plan_id);
  form.Add("OSID", os_id);
  if (options == nullptr) return form;
  const BareMetalServerOptions& o = *options;
  AddIfNotEmpty(form, "SCRIPTID", o.StartupScriptID);
  AddIfNotEmpty(form, "SNAPSHOTID", o.SnapshotID);
  AddIfNotEmpty(form, "enable_ipv6", o.EnableIPV6);
  AddIfNotEmpty(form, "label", o.Label);
  // Tested on the list itself, so that no keys means no field instead of an empty one.
  if (!o.SSHKeyIDs.empty()) form.Add("SSHKEYID", JoinedByComma(o.SSHKeyIDs));
  AddIfNotEmpty(form, "APPID", o.AppID);
  // Callers pass the plain text; encoding happens here and in SetUserData, so text that is already
  // Base64 would be encoded twice.
  if (!o.UserData.empty()) form.Add("userdata", Base64Encode(o.UserData));
  AddIfNotEmpty(form, "notify_activate", o.NotifyActivate);
  AddIfNotEmpty(form, "hostname", o.Hostname);
  AddIfNotEmpty(form, "tag", o.Tag);
  AddIfNotEmpty(form, "reserved_ip_v4", o.ReservedIPV4);
  return form;
}

// Merges two lists of [date, bytes] pairs into one entry per incoming pair, after checking the
// shape of the whole reply. For incoming [["d1", 10], ["d2", 5]] and outgoing [["d1", 7.9], ["d3",
// 2]] the result is d1 with incoming "10" and outgoing "7", then d2 with incoming "5" and no
// outgoing key. d3 is dropped, because only incoming pairs create days.
tfsdk::Result<std::vector<BandwidthEntry>> DecodeBareMetalBandwidth(std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed) return parsed.error();
  const json::Json& reply = *parsed;
  if (!reply.is_object()) return json::KindError(reply, "object", "");
  // null stands for an empty list, as everywhere in the decoding.
  for (const auto& [name, member] : reply.items()) {
    // Checks every member, including names that are not read later, so a reply such as {"other":
    // "x"} is an error and not an empty result. After this loop the code below may index pairs
    // without testing their kind again.
    if (member.is_null()) continue;
    if (!member.is_array()) return json::KindError(member, "array", name);
    for (const json::Json& pair : member) {
      if (!pair.is_array() && !pair.is_null()) return json::KindError(pair, "array", name);
    }
  }
  static const json::Json kEmpty = json::Json::array();
  auto member = [&reply](const char* name) -> const json::Json& {
    auto it = reply.find(name);
    return it == reply.end() || it->is_null() ? kEmpty : *it;
  };

  std::vector<BandwidthEntry> days;
  for (const json::Json& pair : member("incoming_bytes")) {
    // Both elements are read below, so a pair with fewer than two is skipped without failing the
    // reply.
    if (pair.is_null() || pair.size() < 2) continue;
    days.push_back(
        {{"date", lenient::TextForm(&pair[0])}, {"incoming", std::to_string(ByteCount(pair[1]))}});
  }
  for (const json::Json& pair : member("outgoing_bytes")) {
    if (pair.is_null() || pair.size() < 2 || !pair[0].is_string()) continue;
    const std::string date = pair[0].get<std::string>();
    // Days keep the order of the incoming list, and the first one with this date takes the value.
    // If an outgoing date comes twice, the later count replaces the earlier one. The "date" key
    // exists in each day, so the lookup adds nothing.
    for (auto& day : days) {
      if (day["date"] == date) {
        day["outgoing"] = std::to_string(ByteCount(pair[1]));
        break;
      }
    }
  }
  return days;
}

tfsdk::Error BareMetalServer::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.Int("cpu_count", CPUs);
  r.Int("DCID", RegionID);
  r.Int("METALPLANID", BareMetalPlanID);
  r.Text("SUBID", BareMetalServerID);
  r.Text("os", Os);
  r.Text("ram", RAM);
  r.Text("label", Label);
  r.Text("disk", Disk);
  r.Text("main_ip", MainIP);
  r.Text("location", Location);
  r.Text("default_password", DefaultPassword);
  r.Text("date_created", DateCreated);
  r.Text("status", Status);
  r.Text("netmask_v4", NetmaskV4);
  r.Text("gateway_v4", GatewayV4);
  r.Text("tag", Tag);
  r.Text("OSID", OsID);
  r.Text("APPID", AppID);
  // One check covers all the reads above; on an error the networks are left untouched.
  if (!r.ok()) return r.error();

  // Only an array counts; entries that are not objects are skipped.
  const json::Json* networks = r.Find("v6_networks");
  if (networks != nullptr && networks->is_array()) {
    // Cleared only once an array has arrived: decoding into a used object keeps its former
    // networks when the member is absent or of another kind, while an empty array empties them.
    V6Networks.clear();
    for (const json::Json& entry : *networks) {
      if (!entry.is_object()) continue;
      lenient::Reader e(entry);
      V6Network network;
      e.Text("v6_network", network.Network);
      e.Text("v6_main_ip", network.MainIP);
      e.Text("v6_network_size", network.NetworkSize);
      V6Networks.push_back(std::move(network));
    }
  }
  return {};
}

using Handler = BareMetalServerServiceHandler;

tfsdk::Result<nimbokit::AppInfo> Handler::AppInfo(const Context& ctx, const std::string& id) const {
  // The type needs its namespace here, since inside the class the plain name AppInfo finds this
  // method first.
  return ops::Get<nimbokit::AppInfo>(*client, ctx, PathOf("get_app_info"), ByID(id));
}

tfsdk::Result<std::vector<BandwidthEntry>> Handler::Bandwidth(const Context& ctx,
                                                              const std::string& id) const {
  auto request = client->NewRequest(ctx, "GET", PathOf("bandwidth"));
  if (!request) return request.error();
  if (auto err = AddQuery(*request, ByID(id))) return err;
  std::vector<BandwidthEntry> days;
  // Writes to `days` only after the whole body has decoded, and hands a decoding error to the
  // client call, whose error is returned below.
  auto decode = [&days](std::string_view body) {
    auto decoded = DecodeBareMetalBandwidth(body);
    if (!decoded) return decoded.error();
    days = std::move(*decoded);
    return tfsdk::Error();
  };
  if (auto err = client->DoWithContext(ctx, *request, decode)) return err;
  return days;
}

tfsdk::Error Handler::ChangeApp(const Context& ctx, const std::string& id,
                                const std::string& app_id) const {
  return ops::Change(*client, ctx, PathOf("app_change"), ByIDWith(id, "APPID", app_id));
}

tfsdk::Error Handler::ChangeOS(const Context& ctx, const std::string& id,
                               const std::string& os_id) const {
  return ops::Change(*client, ctx, PathOf("os_change"), ByIDWith(id, "OSID", os_id));
}

tfsdk::Result<BareMetalServer> Handler::Create(const Context& ctx, const std::string& region_id,
                                               const std::string& plan_id, const std::string& os_id,
                                               const BareMetalServerOptions* options) const {
  // Only the ID counts: a reply whose other fields would not decode still
  // names the server the service made.
  tfsdk::Result<std::string> id =
      ops::Create(*client, ctx, PathOf("create"),
                  CreateBareMetalServerForm(region_id, plan_id, os_id, options), "SUBID");
  if (!id) return id.error();
  // The other fields keep their defaults, so a caller that needs the address or status must read
  // them with GetServer.
  BareMetalServer created;
  created.BareMetalServerID = std::move(*id);
  return created;
}

tfsdk::Error Handler::Delete(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, PathOf("destroy"), ByID(id));
}

tfsdk::Error Handler::EnableIPV6(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, PathOf("ipv6_enable"), ByID(id));
}

// With a `SUBID` the `list` operation is decoded as one record, not as the keyed list that the
// List methods expect. An error whose text contains "Invalid server" is marked as not found, so
// callers can tell a missing server from a failed request.
tfsdk::Result<BareMetalServer> Handler::GetServer(const Context& ctx, const std::string& id) const {
  return MarkNotFound(ops::Get<BareMetalServer>(*client, ctx, PathOf("list"), ByID(id)),
                      "Invalid server", Wording::kContains);
}

tfsdk::Result<nimbokit::UserData> Handler::GetUserData(const Context& ctx,
                                                       const std::string& id) const {
  return ops::Get<nimbokit::UserData>(*client, ctx, PathOf("get_user_data"), ByID(id));
}

tfsdk::Error Handler::Halt(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, PathOf("halt"), ByID(id));
}

tfsdk::Result<std::vector<BareMetalServerIPV4>> Handler::IPV4Info(const Context& ctx,
                                                                  const std::string& id) const {
  return LastKeyedList<BareMetalServerIPV4>(*client, ctx, PathOf("list_ipv4"), ByID(id));
}

tfsdk::Result<std::vector<BareMetalServerIPV6>> Handler::IPV6Info(const Context& ctx,
                                                                  const std::string& id) const {
  return LastKeyedList<BareMetalServerIPV6>(*client, ctx, PathOf("list_ipv6"), ByID(id));
}

tfsdk::Result<std::vector<BareMetalServer>> Handler::list(const Context& ctx,
                                                          const std::string& name,
                                                          const std::string& value) const {
  Values query;
  // Only an empty name means no filter. An empty value is still sent, so ListByTag with "" asks
  // for the tag "" and not for all servers.
  if (!name.empty()) query.Add(name, value);
  return ops::GetKeyedList<BareMetalServer>(*client, ctx, PathOf("list"), query);
}

tfsdk::Result<std::vector<BareMetalServer>> Handler::List(const Context& ctx) const {
  return list(ctx, "", "");
}

tfsdk::Result<std::vector<Application>> Handler::ListApps(const Context& ctx,
                                                          const std::string& id) const {
  return ops::GetKeyedList<Application>(*client, ctx, PathOf("app_change_list"), ByID(id));
}

tfsdk::Result<std::vector<BareMetalServer>> Handler::ListByLabel(const Context& ctx,
                                                                 const std::string& label) const {
  return list(ctx, "label", label);
}

tfsdk::Result<std::vector<BareMetalServer>> Handler::ListByMainIP(const Context& ctx,
                                                                  const std::string& ip) const {
  return list(ctx, "main_ip", ip);
}

tfsdk::Result<std::vector<BareMetalServer>> Handler::ListByTag(const Context& ctx,
                                                               const std::string& tag) const {
  return list(ctx, "tag", tag);
}

tfsdk::Result<std::vector<nimbokit::OS>> Handler::ListOS(const Context& ctx,
                                                         const std::string& id) const {
  return ops::GetKeyedList<nimbokit::OS>(*client, ctx, PathOf("os_change_list"), ByID(id));
}

tfsdk::Error Handler::Reboot(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, PathOf("reboot"), ByID(id));
}

tfsdk::Error Handler::Reinstall(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, PathOf("reinstall"), ByID(id));
}

// Sends the label even when it is empty, unlike the create form, which leaves an empty one out;
// SetTag does the same.
tfsdk::Error Handler::SetLabel(const Context& ctx, const std::string& id,
                               const std::string& label) const {
  return ops::Change(*client, ctx, PathOf("label_set"), ByIDWith(id, "label", label));
}

tfsdk::Error Handler::SetTag(const Context& ctx, const std::string& id,
                             const std::string& tag) const {
  return ops::Change(*client, ctx, PathOf("tag_set"), ByIDWith(id, "tag", tag));
}

// Encodes just as the create form does, so both take plain text; empty data is sent as an empty
// field, not left out.
tfsdk::Error Handler::SetUserData(const Context& ctx, const std::string& id,
                                  const std::string& user_data) const {
  return ops::Change(*client, ctx, PathOf("set_user_data"),
                     ByIDWith(id, "userdata", Base64Encode(user_data)));
}

}  // namespace nimbokit
