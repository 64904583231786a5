#include "nimbo/data_sources.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::Context context(d.StopToken());
  auto server = selectOneKept<nimbokit::Server>(
      d,
      [&](const nimbokit::Context&, const std::function<bool(const nimbokit::Server&)>& keep) {
        return (*client)->Server->ListKept(context, keep);
      },
      "Error getting servers: ", TooMany::kPlain);
  if (!server.ok()) return server.error();
  const nimbokit::Server& s = *server;
  d.SetId(s.InstanceID);
  d.Set("os", s.Os);
  d.Set("ram", s.RAM);
  d.Set("disk", s.Disk);
  d.Set("main_ip", s.MainIP);
  d.Set("vps_cpu_count", s.VPSCpus);
  d.Set("location", s.Location);
  d.Set("region_id", s.RegionID);
  d.Set("default_password", s.DefaultPassword);
  d.Set("date_created", s.Created);
  d.Set("pending_charges", s.PendingCharges);
  d.Set("cost_per_month", s.Cost);
  d.Set("current_bandwidth", s.CurrentBandwidth);
  d.Set("allowed_bandwidth", s.AllowedBandwidth);
  d.Set("netmask_v4", s.NetmaskV4);
  d.Set("gateway_v4", s.GatewayV4);
  d.Set("status", s.Status);
  d.Set("power_status", s.PowerStatus);
  d.Set("server_state", s.ServerState);
  d.Set("plan_id", s.PlanID);
  d.Set("label", s.Label);
  d.Set("internal_ip", s.InternalIP);
  d.Set("kvm_url", s.KVMUrl);
  d.Set("auto_backups", s.AutoBackups);
  d.Set("tag", s.Tag);
  d.Set("os_id", s.OsID);
  d.Set("app_id", s.AppID);
  d.Set("firewall_group_id", s.FirewallGroupID);
  std::vector<std::map<std::string, std::string>> v6;
  for (const auto& n : s.V6Networks) {
    v6.push_back(
        {{"v6_network", n.Network}, {"v6_main_ip", n.MainIP}, {"v6_network_size", n.NetworkSize}});
  }
  if (auto err = d.Set("v6_networks", v6)) {
    return tfsdk::Error::New("Error setting `v6_networks`: " + tfsdk::schema::GoStringOf(err));
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboServer() {
  tfsdk::schema::Resource r;
  r.Description = "One existing server instance, selected by filter";
  r.Read = dataSourceNimboServerRead;
  const auto S = ValueType::kString;
  Schema password = computedAttribute(S);
  password.Sensitive = true;
  Schema v6_networks = computedAttribute(ValueType::kList);
  v6_networks.Elem = elemOf(ValueType::kMap);
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Server>()},
      {"os", computedAttribute(S)},
      {"ram", computedAttribute(S)},
      {"disk", computedAttribute(S)},
      {"main_ip", computedAttribute(S)},
      {"vps_cpu_count", computedAttribute(S)},
      {"location", computedAttribute(S)},
      {"region_id", computedAttribute(S)},
      {"default_password", password},
      {"date_created", computedAttribute(S)},
      {"pending_charges", computedAttribute(S)},
      {"cost_per_month", computedAttribute(S)},
      {"current_bandwidth", computedAttribute(ValueType::kFloat)},
      {"allowed_bandwidth", computedAttribute(S)},
      {"netmask_v4", computedAttribute(S)},
      {"gateway_v4", computedAttribute(S)},
      {"status", computedAttribute(S)},
      {"power_status", computedAttribute(S)},
      {"server_state", computedAttribute(S)},
      {"plan_id", computedAttribute(S)},
      {"label", computedAttribute(S)},
      {"internal_ip", computedAttribute(S)},
      {"kvm_url", computedAttribute(S)},
      {"auto_backups", computedAttribute(S)},
      {"tag", computedAttribute(S)},
      {"os_id", computedAttribute(S)},
      {"app_id", computedAttribute(S)},
      {"firewall_group_id", computedAttribute(S)},
      {"v6_networks", v6_networks},
  };
  describeAttributes(
      r.Schema,
      {
          {"os", "Name of the installed operating system."},
          {"ram", "Memory size, as the service writes it."},
          {"disk", "Disk description, as the service writes it."},
          {"main_ip", "Main IPv4 address."},
          {"location", "Name of the region."},
          {"default_password",
           "The password set at installation; plans show it as `(sensitive value)`."},
          {"date_created", "Creation time, as the service writes it."},
          {"status", "Life-cycle status: `pending`, `installing` or `active`."},
          {"netmask_v4", "IPv4 netmask of the main address."},
          {"gateway_v4", "IPv4 gateway of the main address."},
          {"label", "The server's label."},
          {"tag", "The server's tag."},
          {"os_id", "ID of the installed operating system, as text."},
          {"app_id", "ID of the installed application, as text."},
          {"v6_networks",
           "One map per IPv6 network, in the service's order, with the keys `v6_network`, "
           "`v6_main_ip` and `v6_network_size`."},
          {"vps_cpu_count", "Number of virtual CPUs, as the service writes it."},
          {"region_id", "ID of the region (`DCID`), as text."},
          {"pending_charges", "Charges not yet billed."},
          {"cost_per_month", "Monthly cost."},
          {"current_bandwidth", "Bandwidth used in the current period, in GB."},
          {"allowed_bandwidth", "Bandwidth allowance of the period, in GB."},
          {"power_status", "Power state: `stopped` or `running`."},
          {"server_state", "The service's further state word."},
          {"plan_id", "ID of the plan (`VPSPLANID`), as text."},
          {"internal_ip", "Address on the private network."},
          {"kvm_url", "URL of the server's KVM console."},
          {"auto_backups", "Automatic backups: `yes` or `no`."},
          {"firewall_group_id", "ID of the firewall group the server belongs to, as text."},
      });
  return r;
}

}  // namespace nimbo
