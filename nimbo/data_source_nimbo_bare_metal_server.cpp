#include "nimbo/data_sources.h"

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

tfsdk::Error dataSourceNimboBareMetalServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::Context context(d.StopToken());
  auto server = selectOne(
      d, [&](const nimbokit::Context&) { return (*client)->BareMetalServer->List(context); },
      "Error getting bare metal servers: ", TooMany::kPlain);
  if (!server.ok()) return server.error();
  const nimbokit::BareMetalServer& s = *server;
  d.SetId(s.BareMetalServerID);
  d.Set("os", s.Os);
  d.Set("ram", s.RAM);
  d.Set("disk", s.Disk);
  d.Set("main_ip", s.MainIP);
  d.Set("cpu_count", s.CPUs);
  d.Set("location", s.Location);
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
    return tfsdk::Error::New("Error setting `v6_networks`: " + tfsdk::schema::GoStringOf(err));
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboBareMetalServer() {
  tfsdk::schema::Resource r;
  r.Description = "One existing bare-metal server, selected by filter";
  r.Read = dataSourceNimboBareMetalServerRead;
  const auto S = ValueType::kString;
  const auto I = ValueType::kInt;
  Schema password = computedAttribute(S);
  password.Sensitive = true;
  Schema v6_networks = computedAttribute(ValueType::kList);
  v6_networks.Elem = elemOf(ValueType::kMap);
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::BareMetalServer>()},
      {"os", computedAttribute(S)},
      {"ram", computedAttribute(S)},
      {"disk", computedAttribute(S)},
      {"main_ip", computedAttribute(S)},
      {"cpu_count", computedAttribute(I)},
      {"location", computedAttribute(S)},
      {"region_id", computedAttribute(I)},
      {"default_password", password},
      {"date_created", computedAttribute(S)},
      {"status", computedAttribute(S)},
      {"netmask_v4", computedAttribute(S)},
      {"gateway_v4", computedAttribute(S)},
      {"plan_id", computedAttribute(I)},
      {"label", computedAttribute(S)},
      {"tag", computedAttribute(S)},
      {"os_id", computedAttribute(S)},
      {"app_id", computedAttribute(S)},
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
          {"status", "The service's status word (`pending` while installing, then `active`)."},
          {"netmask_v4", "IPv4 netmask of the main address."},
          {"gateway_v4", "IPv4 gateway of the main address."},
          {"label", "The server's label."},
          {"tag", "The server's tag."},
          {"os_id", "ID of the installed operating system, as text."},
          {"app_id", "ID of the installed application, as text."},
          {"v6_networks",
           "One map per IPv6 network, in the service's order, with the keys `v6_network`, "
           "`v6_main_ip` and `v6_network_size`."},
          {"cpu_count", "Number of CPUs."},
          {"region_id", "ID of the region (`DCID`)."},
          {"plan_id", "ID of the bare-metal plan (`METALPLANID`)."},
      });
  return r;
}

}  // namespace nimbo
