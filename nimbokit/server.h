// Virtual server instances: create and destroy them, list and inspect them,
// power actions, reinstalling, plan / OS / application changes, ISOs,
// backups, private networks, IPv4 and IPv6 addresses with their reverse
// names, user data, label, tag and firewall group.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged: a status other than 200
// gives an error whose message is the reply body (an unknown instance ID
// gives a text that begins with "Invalid server", which GetServer marks
// ErrorKind::kNotFound). Nothing is checked, retried or logged here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nimbokit/applications.h"
#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/os.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One IPv6 network of a server.
struct V6Network {
  std::string Network;
  std::string MainIP;
  std::string NetworkSize;  // prefix length, as decimal text

  bool operator==(const V6Network&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"v6_network", &V6Network::Network},
        json::Field{"v6_main_ip", &V6Network::MainIP},
        json::Field{"v6_network_size", &V6Network::NetworkSize},
    };
  }
};

// One virtual server instance. Decoded strictly: every key must carry the
// kind of its field (IDs and counts are decimal text, the current bandwidth
// a JSON number).
struct Server {
  std::string InstanceID;
  std::string Os;
  std::string RAM;
  std::string Disk;
  std::string MainIP;
  std::string VPSCpus;
  std::string Location;
  std::string RegionID;
  std::string DefaultPassword;
  std::string Created;
  std::string PendingCharges;
  std::string Status;  // "pending", "installing", "active", ...
  std::string Cost;
  double CurrentBandwidth = 0;
  std::string AllowedBandwidth;
  std::string NetmaskV4;
  std::string GatewayV4;
  std::string PowerStatus;  // "stopped", "running", ...
  std::string ServerState;
  std::string PlanID;
  std::vector<V6Network> V6Networks;
  std::string Label;
  std::string InternalIP;
  std::string KVMUrl;
  std::string AutoBackups;
  std::string Tag;
  std::string OsID;
  std::string AppID;
  std::string FirewallGroupID;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"SUBID", &Server::InstanceID},
        json::Field{"os", &Server::Os},
        json::Field{"ram", &Server::RAM},
        json::Field{"disk", &Server::Disk},
        json::Field{"main_ip", &Server::MainIP},
        json::Field{"vcpu_count", &Server::VPSCpus},
        json::Field{"location", &Server::Location},
        json::Field{"DCID", &Server::RegionID},
        json::Field{"default_password", &Server::DefaultPassword},
        json::Field{"date_created", &Server::Created},
        json::Field{"pending_charges", &Server::PendingCharges},
        json::Field{"status", &Server::Status},
        json::Field{"cost_per_month", &Server::Cost},
        json::Field{"current_bandwidth_gb", &Server::CurrentBandwidth},
        json::Field{"allowed_bandwidth_gb", &Server::AllowedBandwidth},
        json::Field{"netmask_v4", &Server::NetmaskV4},
        json::Field{"gateway_v4", &Server::GatewayV4},
        json::Field{"power_status", &Server::PowerStatus},
        json::Field{"server_state", &Server::ServerState},
        json::Field{"VPSPLANID", &Server::PlanID},
        json::Field{"v6_networks", &Server::V6Networks},
        json::Field{"label", &Server::Label},
        json::Field{"internal_ip", &Server::InternalIP},
        json::Field{"kvm_url", &Server::KVMUrl},
        json::Field{"auto_backups", &Server::AutoBackups},
        json::Field{"tag", &Server::Tag},
        json::Field{"OSID", &Server::OsID},
        json::Field{"APPID", &Server::AppID},
        json::Field{"FIREWALLGROUPID", &Server::FirewallGroupID},
    };
  }
};

// The optional settings of Create; each becomes a form field (see Create).
struct ServerOptions {
  std::string IPXEChain;
  int64_t IsoID = 0;
  std::string SnapshotID;
  std::string ScriptID;
  bool EnableIPV6 = false;
  bool EnablePrivateNetwork = false;
  std::vector<std::string> NetworkID;
  std::string Label;
  std::vector<std::string> SSHKeyIDs;
  bool AutoBackups = false;
  std::string AppID;
  std::string UserData;  // plain; Create sends it in base64
  bool NotifyActivate = false;
  bool DDOSProtection = false;
  std::string ReservedIPV4;
  std::string Hostname;
  std::string Tag;
  std::string FirewallGroupID;
};

struct IPV4 {
  std::string IP;
  std::string Netmask;
  std::string Gateway;
  std::string Type;
  std::string Reverse;

  bool operator==(const IPV4&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ip", &IPV4::IP},           json::Field{"netmask", &IPV4::Netmask},
        json::Field{"gateway", &IPV4::Gateway}, json::Field{"type", &IPV4::Type},
        json::Field{"reverse", &IPV4::Reverse},
    };
  }
};

struct IPV6 {
  std::string IP;
  std::string Network;
  std::string NetworkSize;  // prefix length, as decimal text
  std::string Type;

  bool operator==(const IPV6&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ip", &IPV6::IP},
        json::Field{"network", &IPV6::Network},
        json::Field{"network_size", &IPV6::NetworkSize},
        json::Field{"type", &IPV6::Type},
    };
  }
};

struct ReverseIPV6 {
  std::string IP;
  std::string Reverse;

  bool operator==(const ReverseIPV6&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ip", &ReverseIPV6::IP},
        json::Field{"reverse", &ReverseIPV6::Reverse},
    };
  }
};

// One private network an instance is attached to.
struct PrivateNetwork {
  std::string NetworkID;
  std::string MacAddress;
  std::string IPAddress;

  bool operator==(const PrivateNetwork&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"NETWORKID", &PrivateNetwork::NetworkID},
        json::Field{"mac_address", &PrivateNetwork::MacAddress},
        json::Field{"ip_address", &PrivateNetwork::IPAddress},
    };
  }
};

struct BackupSchedule {
  bool Enabled = false;
  std::string CronType;
  std::string NextRun;  // UTC, as the service writes it
  int64_t Hour = 0;
  int64_t Dow = 0;
  int64_t Dom = 0;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"enabled", &BackupSchedule::Enabled},
        json::Field{"cron_type", &BackupSchedule::CronType},
        json::Field{"next_scheduled_time_utc", &BackupSchedule::NextRun},
        json::Field{"hour", &BackupSchedule::Hour},
        json::Field{"dow", &BackupSchedule::Dow},
        json::Field{"dom", &BackupSchedule::Dom},
    };
  }
};

struct ServerIso {
  std::string State;
  std::string IsoID;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"state", &ServerIso::State},
        json::Field{"ISOID", &ServerIso::IsoID},
    };
  }
};

struct AppInfo {
  std::string AppInfo;

  static constexpr auto JSONFields() {
    return std::tuple{json::Field{"app_info", &AppInfo::AppInfo}};
  }
};

// User data as the service returns it: base64 text, not decoded.
struct UserData {
  std::string UserData;

  static constexpr auto JSONFields() {
    return std::tuple{json::Field{"userdata", &UserData::UserData}};
  }
};

// The bandwidth reply: [date, bytes] pairs per direction.
struct BandwidthReply {
  std::vector<std::vector<std::string>> IncomingBytes;
  std::vector<std::vector<std::string>> OutgoingBytes;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"incoming_bytes", &BandwidthReply::IncomingBytes},
        json::Field{"outgoing_bytes", &BandwidthReply::OutgoingBytes},
    };
  }
};

// One day of traffic: "date", "incoming" and, when the service reported it,
// "outgoing".
using BandwidthEntry = std::map<std::string, std::string>;

// Merges the two directions by date, in the order of the incoming pairs.
// An outgoing pair whose date has no incoming pair is dropped; pairs with
// fewer than two elements are skipped.
std::vector<BandwidthEntry> MergeBandwidth(const BandwidthReply& reply);

// The form fields of a create request, before encoding: "DCID", "VPSPLANID"
// and "OSID" always; with options, each non-empty option, "notify_activate"
// always ("yes"/"no"), "enable_private_network"="yes" instead of any
// "NETWORKID[]" fields when EnablePrivateNetwork is on, "SSHKEYID" as one
// comma-joined value, "userdata" in base64.
Values CreateServerForm(int64_t region_id, int64_t plan_id, int64_t os_id,
                        const ServerOptions* options);

// Operations in alphabetical order. An instance ID is Server::InstanceID.
class ServerService {
 public:
  virtual ~ServerService() = default;

  // POST "/v1/server/create_ipv4".
  virtual tfsdk::Error AddIPV4(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/get_app_info".
  virtual tfsdk::Result<nimbokit::AppInfo> AppInfo(const Context& ctx,
                                                   const std::string& id) const = 0;
  // GET "/v1/server/bandwidth", merged by MergeBandwidth.
  virtual tfsdk::Result<std::vector<BandwidthEntry>> Bandwidth(const Context& ctx,
                                                               const std::string& id) const = 0;
  // POST "/v1/server/app_change".
  virtual tfsdk::Error ChangeApp(const Context& ctx, const std::string& id,
                                 const std::string& app_id) const = 0;
  // POST "/v1/server/os_change".
  virtual tfsdk::Error ChangeOS(const Context& ctx, const std::string& id,
                                const std::string& os_id) const = 0;
  // POST "/v1/server/create" with CreateServerForm; `options` may be null.
  // The service fills only InstanceID of the reply ("SUBID", text or a whole
  // number); a reply without a usable one is an error (see CreatedID).
  virtual tfsdk::Result<Server> Create(const Context& ctx, int64_t region_id, int64_t plan_id,
                                       int64_t os_id, const ServerOptions* options) const = 0;
  // POST "/v1/server/destroy".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/reverse_delete_ipv6".
  virtual tfsdk::Error DeleteReverseIPV6(const Context& ctx, const std::string& id,
                                         const std::string& ip) const = 0;
  // POST "/v1/server/destroy_ipv4".
  virtual tfsdk::Error DestroyIPV4(const Context& ctx, const std::string& id,
                                   const std::string& ip) const = 0;
  // POST "/v1/server/backup_disable".
  virtual tfsdk::Error DisableBackup(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/private_network_disable".
  virtual tfsdk::Error DisablePrivateNetwork(const Context& ctx, const std::string& id,
                                             const std::string& network_id) const = 0;
  // POST "/v1/server/backup_enable".
  virtual tfsdk::Error EnableBackup(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/ipv6_enable".
  virtual tfsdk::Error EnableIPV6(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/private_network_enable".
  virtual tfsdk::Error EnablePrivateNetwork(const Context& ctx, const std::string& id,
                                            const std::string& network_id) const = 0;
  // POST "/v1/server/backup_get_schedule".
  virtual tfsdk::Result<BackupSchedule> GetBackupSchedule(const Context& ctx,
                                                          const std::string& id) const = 0;
  // GET "/v1/server/list?SUBID=id".
  virtual tfsdk::Result<Server> GetServer(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/get_user_data".
  virtual tfsdk::Result<nimbokit::UserData> GetUserData(const Context& ctx,
                                                        const std::string& id) const = 0;
  // POST "/v1/server/halt".
  virtual tfsdk::Error Halt(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/list_ipv4"; with `public_network` also the query field
  // "public_network" holding the instance ID. The address list under the
  // reply's last key (empty for an empty reply).
  virtual tfsdk::Result<std::vector<IPV4>> IPV4Info(const Context& ctx, const std::string& id,
                                                    bool public_network) const = 0;
  // GET "/v1/server/list_ipv6"; as IPV4Info.
  virtual tfsdk::Result<std::vector<IPV6>> IPV6Info(const Context& ctx,
                                                    const std::string& id) const = 0;
  // POST "/v1/server/iso_attach".
  virtual tfsdk::Error IsoAttach(const Context& ctx, const std::string& id,
                                 const std::string& iso_id) const = 0;
  // POST "/v1/server/iso_detach".
  virtual tfsdk::Error IsoDetach(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/iso_status".
  virtual tfsdk::Result<ServerIso> IsoStatus(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/list": every instance, in the reply's order.
  virtual tfsdk::Result<std::vector<Server>> List(const Context& ctx) const = 0;
  // List's records that keep(record) accepts, in List's order: here List
  // filtered; the handler drops the others while it decodes the reply, so a
  // lookup never holds the whole listing's records.
  virtual tfsdk::Result<std::vector<Server>> ListKept(
      const Context& ctx, const std::function<bool(const Server&)>& keep) const {
    auto listed = List(ctx);
    if (!listed.ok()) return listed;
    std::erase_if(*listed, [&keep](const Server& record) { return !keep(record); });
    return listed;
  }
  // GET "/v1/server/app_change_list": applications the instance can change to.
  virtual tfsdk::Result<std::vector<Application>> ListApps(const Context& ctx,
                                                           const std::string& id) const = 0;
  // GET "/v1/server/list?label=...".
  virtual tfsdk::Result<std::vector<Server>> ListByLabel(const Context& ctx,
                                                         const std::string& label) const = 0;
  // GET "/v1/server/list?main_ip=...".
  virtual tfsdk::Result<std::vector<Server>> ListByMainIP(const Context& ctx,
                                                          const std::string& ip) const = 0;
  // GET "/v1/server/list?tag=...".
  virtual tfsdk::Result<std::vector<Server>> ListByTag(const Context& ctx,
                                                       const std::string& tag) const = 0;
  // GET "/v1/server/os_change_list".
  virtual tfsdk::Result<std::vector<nimbokit::OS>> ListOS(const Context& ctx,
                                                          const std::string& id) const = 0;
  // GET "/v1/server/private_networks": the attachments, in the reply's order.
  virtual tfsdk::Result<std::vector<PrivateNetwork>> ListPrivateNetworks(
      const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/server/reverse_list_ipv6": the entries of every key, concatenated.
  virtual tfsdk::Result<std::vector<ReverseIPV6>> ListReverseIPV6(const Context& ctx,
                                                                  const std::string& id) const = 0;
  // GET "/v1/server/upgrade_plan_list": plan IDs.
  virtual tfsdk::Result<std::vector<int64_t>> ListUpgradePlan(const Context& ctx,
                                                              const std::string& id) const = 0;
  // GET "/v1/server/neighbors": IDs of the instances on the same host.
  virtual tfsdk::Result<std::vector<int64_t>> Neighbors(const Context& ctx,
                                                        const std::string& id) const = 0;
  // POST "/v1/server/reboot".
  virtual tfsdk::Error Reboot(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/reinstall".
  virtual tfsdk::Error Reinstall(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/restore_backup".
  virtual tfsdk::Error RestoreBackup(const Context& ctx, const std::string& id,
                                     const std::string& backup_id) const = 0;
  // POST "/v1/server/restore_snapshot".
  virtual tfsdk::Error RestoreSnapshot(const Context& ctx, const std::string& id,
                                       const std::string& snapshot_id) const = 0;
  // POST "/v1/server/backup_set_schedule": "cron_type", "hour", "dow",
  // "dom" (Enabled and NextRun are not sent).
  virtual tfsdk::Error SetBackupSchedule(const Context& ctx, const std::string& id,
                                         const BackupSchedule& schedule) const = 0;
  // POST "/v1/server/reverse_default_ipv4".
  virtual tfsdk::Error SetDefaultReverseIPV4(const Context& ctx, const std::string& id,
                                             const std::string& ip) const = 0;
  // POST "/v1/server/firewall_group_set".
  virtual tfsdk::Error SetFirewallGroup(const Context& ctx, const std::string& id,
                                        const std::string& firewall_group_id) const = 0;
  // POST "/v1/server/label_set".
  virtual tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                                const std::string& label) const = 0;
  // POST "/v1/server/reverse_set_ipv4".
  virtual tfsdk::Error SetReverseIPV4(const Context& ctx, const std::string& id,
                                      const std::string& ip, const std::string& entry) const = 0;
  // POST "/v1/server/reverse_set_ipv6".
  virtual tfsdk::Error SetReverseIPV6(const Context& ctx, const std::string& id,
                                      const std::string& ip, const std::string& entry) const = 0;
  // POST "/v1/server/tag_set".
  virtual tfsdk::Error SetTag(const Context& ctx, const std::string& id,
                              const std::string& tag) const = 0;
  // POST "/v1/server/set_user_data": "userdata" in base64, sent also when empty.
  virtual tfsdk::Error SetUserData(const Context& ctx, const std::string& id,
                                   const std::string& user_data) const = 0;
  // POST "/v1/server/start".
  virtual tfsdk::Error Start(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/server/upgrade_plan".
  virtual tfsdk::Error UpgradePlan(const Context& ctx, const std::string& id,
                                   const std::string& plan_id) const = 0;
};

struct ServerServiceHandler final : ServerService {
  explicit ServerServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Error AddIPV4(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<nimbokit::AppInfo> AppInfo(const Context& ctx,
                                           const std::string& id) const override;
  tfsdk::Result<std::vector<BandwidthEntry>> Bandwidth(const Context& ctx,
                                                       const std::string& id) const override;
  tfsdk::Error ChangeApp(const Context& ctx, const std::string& id,
                         const std::string& app_id) const override;
  tfsdk::Error ChangeOS(const Context& ctx, const std::string& id,
                        const std::string& os_id) const override;
  tfsdk::Result<Server> Create(const Context& ctx, int64_t region_id, int64_t plan_id,
                               int64_t os_id, const ServerOptions* options) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Error DeleteReverseIPV6(const Context& ctx, const std::string& id,
                                 const std::string& ip) const override;
  tfsdk::Error DestroyIPV4(const Context& ctx, const std::string& id,
                           const std::string& ip) const override;
  tfsdk::Error DisableBackup(const Context& ctx, const std::string& id) const override;
  tfsdk::Error DisablePrivateNetwork(const Context& ctx, const std::string& id,
                                     const std::string& network_id) const override;
  tfsdk::Error EnableBackup(const Context& ctx, const std::string& id) const override;
  tfsdk::Error EnableIPV6(const Context& ctx, const std::string& id) const override;
  tfsdk::Error EnablePrivateNetwork(const Context& ctx, const std::string& id,
                                    const std::string& network_id) const override;
  tfsdk::Result<BackupSchedule> GetBackupSchedule(const Context& ctx,
                                                  const std::string& id) const override;
  tfsdk::Result<Server> GetServer(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<nimbokit::UserData> GetUserData(const Context& ctx,
                                                const std::string& id) const override;
  tfsdk::Error Halt(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<IPV4>> IPV4Info(const Context& ctx, const std::string& id,
                                            bool public_network) const override;
  tfsdk::Result<std::vector<IPV6>> IPV6Info(const Context& ctx,
                                            const std::string& id) const override;
  tfsdk::Error IsoAttach(const Context& ctx, const std::string& id,
                         const std::string& iso_id) const override;
  tfsdk::Error IsoDetach(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<ServerIso> IsoStatus(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<Server>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<Server>> ListKept(
      const Context& ctx, const std::function<bool(const Server&)>& keep) const override;
  tfsdk::Result<std::vector<Application>> ListApps(const Context& ctx,
                                                   const std::string& id) const override;
  tfsdk::Result<std::vector<Server>> ListByLabel(const Context& ctx,
                                                 const std::string& label) const override;
  tfsdk::Result<std::vector<Server>> ListByMainIP(const Context& ctx,
                                                  const std::string& ip) const override;
  tfsdk::Result<std::vector<Server>> ListByTag(const Context& ctx,
                                               const std::string& tag) const override;
  tfsdk::Result<std::vector<nimbokit::OS>> ListOS(const Context& ctx,
                                                  const std::string& id) const override;
  tfsdk::Result<std::vector<PrivateNetwork>> ListPrivateNetworks(
      const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<ReverseIPV6>> ListReverseIPV6(const Context& ctx,
                                                          const std::string& id) const override;
  tfsdk::Result<std::vector<int64_t>> ListUpgradePlan(const Context& ctx,
                                                      const std::string& id) const override;
  tfsdk::Result<std::vector<int64_t>> Neighbors(const Context& ctx,
                                                const std::string& id) const override;
  tfsdk::Error Reboot(const Context& ctx, const std::string& id) const override;
  tfsdk::Error Reinstall(const Context& ctx, const std::string& id) const override;
  tfsdk::Error RestoreBackup(const Context& ctx, const std::string& id,
                             const std::string& backup_id) const override;
  tfsdk::Error RestoreSnapshot(const Context& ctx, const std::string& id,
                               const std::string& snapshot_id) const override;
  tfsdk::Error SetBackupSchedule(const Context& ctx, const std::string& id,
                                 const BackupSchedule& schedule) const override;
  tfsdk::Error SetDefaultReverseIPV4(const Context& ctx, const std::string& id,
                                     const std::string& ip) const override;
  tfsdk::Error SetFirewallGroup(const Context& ctx, const std::string& id,
                                const std::string& firewall_group_id) const override;
  tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                        const std::string& label) const override;
  tfsdk::Error SetReverseIPV4(const Context& ctx, const std::string& id, const std::string& ip,
                              const std::string& entry) const override;
  tfsdk::Error SetReverseIPV6(const Context& ctx, const std::string& id, const std::string& ip,
                              const std::string& entry) const override;
  tfsdk::Error SetTag(const Context& ctx, const std::string& id,
                      const std::string& tag) const override;
  tfsdk::Error SetUserData(const Context& ctx, const std::string& id,
                           const std::string& user_data) const override;
  tfsdk::Error Start(const Context& ctx, const std::string& id) const override;
  tfsdk::Error UpgradePlan(const Context& ctx, const std::string& id,
                           const std::string& plan_id) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
