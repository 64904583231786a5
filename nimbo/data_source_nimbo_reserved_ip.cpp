/*
 * Selects one reserved IP by filter and exposes its address, prefix length, region, label and the
 * server it is attached to. The read goes through selectOne and then copies the match into
 * attributes whose descriptions are written next to their declarations.
 */
#include "nimbo/data_source_nimbo_reserved_ip.h"

#include "nimbo/data_source_nimbo_common_schema.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Has internal linkage through the unnamed namespace, so it does not clash with the function of
// the same name in the network data source.
tfsdk::schema::Schema described(ValueType type, const char* description) {
  tfsdk::schema::Schema s = computedAttribute(type);
  s.Description = description;
  return s;
}

tfsdk::Error dataSourceNimboReservedIPRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Built once from the host's stop token and captured by reference. The context that selectOne
  // supplies comes from the same token and is left unused.
  const nimbokit::Context context(d.StopToken());
  auto reserved = selectOne(
      d, [&](const nimbokit::Context&) { return (*client)->ReservedIP->List(context); },
      "Error getting reserved IPs: ", TooMany::kPlain);
  // From here on `reserved` holds exactly one record, because selectOne reports zero or several
  // matches as errors.
  if (!reserved.ok()) return reserved.error();
  d.SetId(reserved->ReservedIPID);
  d.Set("region_id", reserved->RegionID);
  d.Set("ip_type", reserved->IPType);
  d.Set("subnet", reserved->Subnet);
  d.Set("subnet_size", reserved->SubnetSize);
  d.Set("label", reserved->Label);
  d.Set("attached_to_vps", reserved->AttachedID);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboReservedIP() {
  tfsdk::schema::Resource r;
  r.Description = "One reserved IP selected by filter";
  r.Read = dataSourceNimboReservedIPRead;
  // `region_id` is an integer here but text in the network and server data sources, so a
  // configuration that combines them deals with two kinds.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::ReservedIP>()},
      {"region_id", described(ValueType::kInt, "ID of the region (`DCID`).")},
      {"ip_type", described(ValueType::kString, "Address family: `v4` or `v6`.")},
      {"subnet", described(ValueType::kString,
                           "The reserved address (for an IPv6 subnet, its network address).")},
      {"subnet_size", described(ValueType::kInt, "Prefix length of the reservation.")},
      {"label", described(ValueType::kString, "The reservation's label.")},
      {"attached_to_vps",
       described(ValueType::kString,
                 "ID of the server the address is attached to; empty when it is not.")},
  };
  return r;
}

}  // namespace nimbo
