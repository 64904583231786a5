/*
 * Finds one existing server by filter and publishes its full record. The read passes a keep
 * predicate down into the listing call, takes the single server that comes back, and writes its
 * ID, its plain attributes and finally its IPv6 networks. The schema is put together from two
 * parts: the attributes declared here and those of serverLookupAttributes(). An attribute written
 * by the read has to exist in one of the two. Unlike the reserved IP and snapshot lookups, this
 * one fails when the host refuses an attribute.
 */
#include "nimbo/data_sources.h"

#include <functional>
#include <utility>

#include "nimbo/data_source_filters.h"
#include "nimbo/server_common.h"

namespace nimbo {
namespace {

Error dataSourceNimboServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Built once from `d` before the selection. The lambda below captures this context for its
  // request and leaves the context parameter it is given unnamed and unused.
  const nimbokit::Context context = callContext(d);
  auto server = selectOneKept<nimbokit::Server>(
      d,
      [&](const nimbokit::Context&, const std::function<bool(const nimbokit::Server&)>& keep) {
        // `keep` is handed on to the listing, so the choice of servers is made while the list is
        // read and not on a finished list returned to this function.
        return (*client)->Server->ListKept(context, keep);
      },
      "Error getting servers: ", TooMany::kPlain);
  if (!server.ok()) return server.error();
  // A reference into `server`, not a copy: it is valid only as long as that result lives, which is
  // to the end of this function.
  const nimbokit::Server& s = *server;
  d.SetId(s.InstanceID);
  // A refused attribute ends the read here with the host's error, and the IPv6 networks are then
  // not written. The ID has already been set by that time.
  if (auto err = d.SetAll({
          {"os", s.Os},
          {"ram", s.RAM},
          {"disk", s.Disk},
          {"main_ip", s.MainIP},
          {"vps_cpu_count", s.VPSCpus},
          {"location", s.Location},
          {"region_id", s.RegionID},
          {"default_password", s.DefaultPassword},
          {"date_created", s.Created},
          {"pending_charges", s.PendingCharges},
          {"cost_per_month", s.Cost},
          {"current_bandwidth", s.CurrentBandwidth},
          {"allowed_bandwidth", s.AllowedBandwidth},
          {"netmask_v4", s.NetmaskV4},
          {"gateway_v4", s.GatewayV4},
          {"status", s.Status},
          {"power_status", s.PowerStatus},
          {"server_state", s.ServerState},
          {"plan_id", s.PlanID},
          {"label", s.Label},
          {"internal_ip", s.InternalIP},
          {"kvm_url", s.KVMUrl},
          {"auto_backups", s.AutoBackups},
          {"tag", s.Tag},
          {"os_id", s.OsID},
          {"app_id", s.AppID},
          {"firewall_group_id", s.FirewallGroupID},
      })) {
    return err;
  }
  // The networks are a list of records and go through their own helper; its error, if there is
  // one, becomes the result of the whole read.
  return setV6Networks(d, s.V6Networks);
}

}  // namespace

Resource dataSourceNimboServer() {
  // Most numbers are declared as text here, `current_bandwidth` (kFloat) being the exception in
  // this table. `region_id` is a kString too, while nimbo_reserved_ip declares it as kInt, so the
  // two schemas cannot simply share an entry.
  SchemaMap schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Server>()},
      {"vps_cpu_count",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Number of virtual CPUs, as the service writes it."}},
      {"region_id",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "ID of the region (`DCID`), as text."}},
      {"pending_charges",
       {.Type = ValueType::kString, .Computed = true, .Description = "Charges not yet billed."}},
      {"cost_per_month",
       {.Type = ValueType::kString, .Computed = true, .Description = "Monthly cost."}},
      {"current_bandwidth",
       {.Type = ValueType::kFloat,
        .Computed = true,
        .Description = "Bandwidth used in the current period, in GB."}},
      {"allowed_bandwidth",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Bandwidth allowance of the period, in GB."}},
      {"status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Life-cycle status: `pending`, `installing` or `active`."}},
      {"power_status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Power state: `stopped` or `running`."}},
      {"server_state",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "The service's further state word."}},
      {"plan_id",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "ID of the plan (`VPSPLANID`), as text."}},
      {"internal_ip",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Address on the private network."}},
      {"kvm_url",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "URL of the server's KVM console."}},
      {"auto_backups",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "Automatic backups: `yes` or `no`."}},
      {"firewall_group_id",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "ID of the firewall group the server belongs to, as text."}},
  };
  // Brings in the attributes that the read sets but the table above lacks, such as `os`, `main_ip`
  // and `tag`. A standard map's merge keeps an entry that is already present, so for a name in
  // both the one above wins. This has to come before `schema` is moved into the Resource.
  schema.merge(serverLookupAttributes());
  return Resource{
      .Schema = std::move(schema),
      .Read = dataSourceNimboServerRead,
      .Description = "One existing server instance, selected by filter",
      .IdDescription = "The server's ID (`SUBID`).",
  };
}

}  // namespace nimbo
