#include "nimbo/data_sources.h"

#include <utility>

#include "nimbo/data_source_filters.h"
#include "nimbo/server_common.h"

namespace nimbo {
namespace {

Error dataSourceNimboBareMetalServerRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::Context context = callContext(d);
  auto server = selectOne(
      d, [&](const nimbokit::Context&) { return (*client)->BareMetalServer->List(context); },
      "Error getting bare metal servers: ", TooMany::kPlain);
  if (!server.ok()) return server.error();
  const nimbokit::BareMetalServer& s = *server;
  d.SetId(s.BareMetalServerID);
  if (auto err = d.SetAll({
          {"os", s.Os},
          {"ram", s.RAM},
          {"disk", s.Disk},
          {"main_ip", s.MainIP},
          {"cpu_count", s.CPUs},
          {"location", s.Location},
          {"region_id", s.RegionID},
          {"default_password", s.DefaultPassword},
          {"date_created", s.DateCreated},
          {"status", s.Status},
          {"netmask_v4", s.NetmaskV4},
          {"gateway_v4", s.GatewayV4},
          {"plan_id", s.BareMetalPlanID},
          {"label", s.Label},
          {"tag", s.Tag},
          {"os_id", s.OsID},
          {"app_id", s.AppID},
      })) {
    return err;
  }
  return setV6Networks(d, s.V6Networks);
}

}  // namespace

Resource dataSourceNimboBareMetalServer() {
  SchemaMap schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::BareMetalServer>()},
      {"cpu_count", {.Type = ValueType::kInt, .Computed = true, .Description = "Number of CPUs."}},
      {"region_id",
       {.Type = ValueType::kInt, .Computed = true, .Description = "ID of the region (`DCID`)."}},
      {"plan_id",
       {.Type = ValueType::kInt,
        .Computed = true,
        .Description = "ID of the bare-metal plan (`METALPLANID`)."}},
      {"status",
       {.Type = ValueType::kString,
        .Computed = true,
        .Description = "The service's status word (`pending` while installing, then `active`)."}},
  };
  schema.merge(serverLookupAttributes());
  return Resource{
      .Schema = std::move(schema),
      .Read = dataSourceNimboBareMetalServerRead,
      .Description = "One existing bare-metal server, selected by filter",
      .IdDescription = "The server's ID (`SUBID`).",
  };
}

}  // namespace nimbo
