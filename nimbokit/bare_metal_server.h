// Bare-metal servers: create and destroy them, list and inspect them,
// power actions, reinstalling, OS and application changes, label, tag and
// user data, addresses and bandwidth.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nimbokit/applications.h"
#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/os.h"
#include "nimbokit/server.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: the integers "cpu_count", "DCID" and
// "METALPLANID" may come as strings or numbers ("" and null give 0); the
// text fields take any scalar; "v6_networks" keeps only its object entries.
struct BareMetalServer {
  std::string BareMetalServerID;
  std::string Os;
  std::string RAM;
  std::string Disk;
  std::string MainIP;
  int64_t CPUs = 0;
  std::string Location;
  int64_t RegionID = 0;
  std::string DefaultPassword;
  std::string DateCreated;
  std::string Status;
  std::string NetmaskV4;
  std::string GatewayV4;
  int64_t BareMetalPlanID = 0;
  std::vector<V6Network> V6Networks;
  std::string Label;
  std::string Tag;
  std::string OsID;
  std::string AppID;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

// The optional settings of Create. Each non-empty field becomes one form
// field; the two switches are text ("yes"/"no" from callers) so that an
// empty one is left out.
struct BareMetalServerOptions {
  std::string StartupScriptID;         // "SCRIPTID"
  std::string SnapshotID;              // "SNAPSHOTID"
  std::string EnableIPV6;              // "enable_ipv6"
  std::string Label;                   // "label"
  std::vector<std::string> SSHKeyIDs;  // "SSHKEYID", joined by ","
  std::string AppID;                   // "APPID"
  std::string UserData;                // "userdata", sent in base64
  std::string NotifyActivate;          // "notify_activate"
  std::string Hostname;                // "hostname"
  std::string Tag;                     // "tag"
  std::string ReservedIPV4;            // "reserved_ip_v4"
};

struct BareMetalServerIPV4 {
  std::string IP;
  std::string Netmask;
  std::string Gateway;
  std::string Type;

  bool operator==(const BareMetalServerIPV4&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ip", &BareMetalServerIPV4::IP},
        json::Field{"netmask", &BareMetalServerIPV4::Netmask},
        json::Field{"gateway", &BareMetalServerIPV4::Gateway},
        json::Field{"type", &BareMetalServerIPV4::Type},
    };
  }
};

struct BareMetalServerIPV6 {
  std::string IP;
  std::string Network;
  int64_t NetworkSize = 0;  // a JSON number on the wire
  std::string Type;

  bool operator==(const BareMetalServerIPV6&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ip", &BareMetalServerIPV6::IP},
        json::Field{"network", &BareMetalServerIPV6::Network},
        json::Field{"network_size", &BareMetalServerIPV6::NetworkSize},
        json::Field{"type", &BareMetalServerIPV6::Type},
    };
  }
};

// The form fields of a create request, before encoding: "DCID",
// "METALPLANID" and "OSID" always (also when empty), then each non-empty
// option; "SSHKEYID" only for at least one key, "userdata" in base64.
Values CreateBareMetalServerForm(const std::string& region_id, const std::string& plan_id,
                                 const std::string& os_id, const BareMetalServerOptions* options);

// Days of traffic from a bandwidth reply: an object whose every member is a
// list of [date, bytes] lists (anything else is an error). One entry per
// "incoming_bytes" pair, in order: "date" (the first element's text),
// "incoming"; "outgoing" from the first "outgoing_bytes" pair whose string
// date matches. Byte counts are JSON numbers truncated toward zero (other
// values count 0); pairs with fewer than two elements are skipped.
tfsdk::Result<std::vector<BandwidthEntry>> DecodeBareMetalBandwidth(std::string_view body);

// Operations in alphabetical order. A server ID is BareMetalServerID.
// Every operation sends one request and returns the pipeline's error
// unchanged: an unknown ID gives a text that begins with "Invalid server"
// (GetServer marks it ErrorKind::kNotFound).
class BareMetalServerService {
 public:
  virtual ~BareMetalServerService() = default;

  // GET "/v1/baremetal/get_app_info".
  virtual tfsdk::Result<nimbokit::AppInfo> AppInfo(const Context& ctx,
                                                   const std::string& id) const = 0;
  // GET "/v1/baremetal/bandwidth", see DecodeBareMetalBandwidth.
  virtual tfsdk::Result<std::vector<BandwidthEntry>> Bandwidth(const Context& ctx,
                                                               const std::string& id) const = 0;
  // POST "/v1/baremetal/app_change".
  virtual tfsdk::Error ChangeApp(const Context& ctx, const std::string& id,
                                 const std::string& app_id) const = 0;
  // POST "/v1/baremetal/os_change".
  virtual tfsdk::Error ChangeOS(const Context& ctx, const std::string& id,
                                const std::string& os_id) const = 0;
  // POST "/v1/baremetal/create" with CreateBareMetalServerForm; `options`
  // may be null. The reply's "SUBID" alone (CreatedID, nimbokit.h) gives
  // the result's BareMetalServerID, its only field: a reply whose other
  // fields do not decode still gives it; one without a usable ID fails.
  virtual tfsdk::Result<BareMetalServer> Create(const Context& ctx, const std::string& region_id,
                                                const std::string& plan_id,
                                                const std::string& os_id,
                                                const BareMetalServerOptions* options) const = 0;
  // POST "/v1/baremetal/destroy".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/baremetal/ipv6_enable".
  virtual tfsdk::Error EnableIPV6(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/baremetal/list?SUBID=id": one record ("[]" gives an empty one).
  virtual tfsdk::Result<BareMetalServer> GetServer(const Context& ctx,
                                                   const std::string& id) const = 0;
  // GET "/v1/baremetal/get_user_data".
  virtual tfsdk::Result<nimbokit::UserData> GetUserData(const Context& ctx,
                                                        const std::string& id) const = 0;
  // POST "/v1/baremetal/halt".
  virtual tfsdk::Error Halt(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/baremetal/list_ipv4": the list under the reply's last key.
  virtual tfsdk::Result<std::vector<BareMetalServerIPV4>> IPV4Info(const Context& ctx,
                                                                   const std::string& id) const = 0;
  // GET "/v1/baremetal/list_ipv6": as IPV4Info.
  virtual tfsdk::Result<std::vector<BareMetalServerIPV6>> IPV6Info(const Context& ctx,
                                                                   const std::string& id) const = 0;
  // GET "/v1/baremetal/list": every server.
  virtual tfsdk::Result<std::vector<BareMetalServer>> List(const Context& ctx) const = 0;
  // GET "/v1/baremetal/app_change_list".
  virtual tfsdk::Result<std::vector<Application>> ListApps(const Context& ctx,
                                                           const std::string& id) const = 0;
  // GET "/v1/baremetal/list?label=..." (sent also when empty).
  virtual tfsdk::Result<std::vector<BareMetalServer>> ListByLabel(
      const Context& ctx, const std::string& label) const = 0;
  // GET "/v1/baremetal/list?main_ip=...".
  virtual tfsdk::Result<std::vector<BareMetalServer>> ListByMainIP(const Context& ctx,
                                                                   const std::string& ip) const = 0;
  // GET "/v1/baremetal/list?tag=...".
  virtual tfsdk::Result<std::vector<BareMetalServer>> ListByTag(const Context& ctx,
                                                                const std::string& tag) const = 0;
  // GET "/v1/baremetal/os_change_list".
  virtual tfsdk::Result<std::vector<nimbokit::OS>> ListOS(const Context& ctx,
                                                          const std::string& id) const = 0;
  // POST "/v1/baremetal/reboot".
  virtual tfsdk::Error Reboot(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/baremetal/reinstall".
  virtual tfsdk::Error Reinstall(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/baremetal/label_set".
  virtual tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                                const std::string& label) const = 0;
  // POST "/v1/baremetal/tag_set".
  virtual tfsdk::Error SetTag(const Context& ctx, const std::string& id,
                              const std::string& tag) const = 0;
  // POST "/v1/baremetal/set_user_data": "userdata" in base64, also when empty.
  virtual tfsdk::Error SetUserData(const Context& ctx, const std::string& id,
                                   const std::string& user_data) const = 0;
};

struct BareMetalServerServiceHandler final : BareMetalServerService {
  explicit BareMetalServerServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<nimbokit::AppInfo> AppInfo(const Context& ctx,
                                           const std::string& id) const override;
  tfsdk::Result<std::vector<BandwidthEntry>> Bandwidth(const Context& ctx,
                                                       const std::string& id) const override;
  tfsdk::Error ChangeApp(const Context& ctx, const std::string& id,
                         const std::string& app_id) const override;
  tfsdk::Error ChangeOS(const Context& ctx, const std::string& id,
                        const std::string& os_id) const override;
  tfsdk::Result<BareMetalServer> Create(const Context& ctx, const std::string& region_id,
                                        const std::string& plan_id, const std::string& os_id,
                                        const BareMetalServerOptions* options) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Error EnableIPV6(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<BareMetalServer> GetServer(const Context& ctx,
                                           const std::string& id) const override;
  tfsdk::Result<nimbokit::UserData> GetUserData(const Context& ctx,
                                                const std::string& id) const override;
  tfsdk::Error Halt(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<BareMetalServerIPV4>> IPV4Info(const Context& ctx,
                                                           const std::string& id) const override;
  tfsdk::Result<std::vector<BareMetalServerIPV6>> IPV6Info(const Context& ctx,
                                                           const std::string& id) const override;
  tfsdk::Result<std::vector<BareMetalServer>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<Application>> ListApps(const Context& ctx,
                                                   const std::string& id) const override;
  tfsdk::Result<std::vector<BareMetalServer>> ListByLabel(const Context& ctx,
                                                          const std::string& label) const override;
  tfsdk::Result<std::vector<BareMetalServer>> ListByMainIP(const Context& ctx,
                                                           const std::string& ip) const override;
  tfsdk::Result<std::vector<BareMetalServer>> ListByTag(const Context& ctx,
                                                        const std::string& tag) const override;
  tfsdk::Result<std::vector<nimbokit::OS>> ListOS(const Context& ctx,
                                                  const std::string& id) const override;
  tfsdk::Error Reboot(const Context& ctx, const std::string& id) const override;
  tfsdk::Error Reinstall(const Context& ctx, const std::string& id) const override;
  tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                        const std::string& label) const override;
  tfsdk::Error SetTag(const Context& ctx, const std::string& id,
                      const std::string& tag) const override;
  tfsdk::Error SetUserData(const Context& ctx, const std::string& id,
                           const std::string& user_data) const override;

  nimbokit::Client* client;

 private:
  // GET "/v1/baremetal/list", with the query field `name` = `value` when
  // `name` is not empty.
  tfsdk::Result<std::vector<BareMetalServer>> list(const Context& ctx, const std::string& name,
                                                   const std::string& value) const;
};

}  // namespace nimbokit
