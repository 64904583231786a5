/*
 * Selects one private network by filter and publishes its region, description, creation time and
 * IPv4 block. Most attributes are copied from the record, but `cidr_block` is put together from
 * two of its fields once selectOne has finished. Filters work on the record's JSON keys, so they
 * see the separate subnet fields and not the joined text.
 */
#include "nimbo/data_source_nimbo_network.h"

#include <string>

#include "nimbo/data_source_nimbo_common_schema.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Lets each description stand beside its attribute in the schema, in place of a separate
// describeAttributes table.
tfsdk::schema::Schema described(ValueType type, const char* description) {
  tfsdk::schema::Schema s = computedAttribute(type);
  s.Description = description;
  return s;
}

tfsdk::Error dataSourceNimboNetworkRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The lambda below uses this context by reference instead of the one selectOne passes. Both come
  // from the same stop token, and this one outlives the call.
  const nimbokit::Context context(d.StopToken());
  auto network = selectOne(
      d, [&](const nimbokit::Context&) { return (*client)->Network->List(context); },
      "Error getting networks: ", TooMany::kPlain);
  if (!network.ok()) return network.error();
  d.SetId(network->NetworkID);
  d.Set("region_id", network->RegionID);
  d.Set("description", network->Description);
  d.Set("date_created", network->DateCreated);
  // Joins address and prefix length: a mask of 24 gives the subnet text followed by `/24`.
  d.Set("cidr_block", network->V4Subnet + "/" + std::to_string(network->V4SubnetMask));
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboNetwork() {
  tfsdk::schema::Resource r;
  r.Description = "One private network selected by filter";
  r.Read = dataSourceNimboNetworkRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Network>()},
      {"region_id", described(ValueType::kString, "ID of the region (`DCID`), as a string.")},
      {"description", described(ValueType::kString, "The network's description.")},
      {"date_created", described(ValueType::kString, "Creation time, as the service reports it.")},
      {"cidr_block", described(ValueType::kString,
                               "The IPv4 subnet in CIDR notation (`v4_subnet`/`v4_subnet_mask`).")},
  };
  return r;
}

}  // namespace nimbo
