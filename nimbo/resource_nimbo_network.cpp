#include "nimbo/resource_nimbo_network.h"

#include <utility>

#include "nimbo/cidr_text.h"
#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbokit/ipnet.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/resource_data.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::ConfigError;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

Schema stringAttribute(std::string description) {
  Schema s;
  s.Type = ValueType::kString;
  s.Description = std::move(description);
  return s;
}

tfsdk::schema::SchemaMap networkSchema() {
  Schema region =
      stringAttribute("ID of the region (`DCID`), as a string. A change replaces the network.");
  region.Required = true;
  region.ForceNew = true;
  Schema description = stringAttribute("The network's description. A change replaces the network.");
  description.Optional = true;
  description.ForceNew = true;
  Schema cidr = stringAttribute(
      "The IPv4 subnet in CIDR notation; the service is sent its network address (`10.1.2.3/24` "
      "asks for `10.1.2.0/24`) and the text as written is kept while the service reports that "
      "network. When not given, the subnet the service chose is recorded. A change replaces the "
      "network.");
  cidr.Optional = true;
  cidr.Computed = true;
  cidr.ForceNew = true;
  Schema created = stringAttribute("Creation time, as the service reports it.");
  created.Computed = true;
  return {
      {"region_id", region},
      {"description", description},
      {"cidr_block", cidr},
      {"date_created", created},
  };
}

const std::string kParseFailure = "Error parsing cidr_block for network: ";

std::vector<ConfigError> validateNetworkConfig(const ResourceData& c) {
  if (!c.IsKnown("cidr_block")) return {};
  auto [block, set] = c.GetOk("cidr_block");
  if (!set) return {};
  auto parsed = nimbokit::ParseCIDR(block.AsString());
  if (!parsed.ok()) return {{"cidr_block", kParseFailure + parsed.error().message()}};
  return {};
}

Error resourceNimboNetworkRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto networks = (*client)->Network->List(ctx(d));
  if (!networks.ok()) return Errorf("Error getting networks: " + networks.error().message());
  for (const nimbokit::Network& n : *networks) {
    if (n.NetworkID != d.Id()) continue;
    d.Set("region_id", n.RegionID);
    d.Set("description", n.Description);
    d.Set("date_created", n.DateCreated);
    const tfsdk::schema::Value& object = d.current();
    const tfsdk::schema::Value known =
        object.IsNull() || !object.IsKnown() ? tfsdk::schema::Value() : object.Get("cidr_block");
    d.Set("cidr_block", networkCIDRBlock(known, n.V4Subnet, n.V4SubnetMask));
    return {};
  }
  tfsdk::Log("[WARN] Nimbo network (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error resourceNimboNetworkCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string description = d.GetOk("description").second ? d.GetString("description") : "";
  const std::string block = d.GetOk("cidr_block").second ? d.GetString("cidr_block") : "";
  if (!block.empty()) {
    auto parsed = nimbokit::ParseCIDR(block);
    if (!parsed.ok()) return Errorf(kParseFailure + parsed.error().message());
  }
  auto created = (*client)->Network->Create(ctx(d), d.GetString("region_id"), description, block);
  if (!created.ok()) return Errorf("Error creating network: " + created.error().message());
  d.SetId(created->NetworkID);
  tfsdk::Log("[INFO] Network ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboNetworkRead, "network");
}

Error resourceNimboNetworkDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting Network: " + d.Id());
  if (auto err = (*client)->Network->Delete(ctx(d), d.Id())) {
    return Errorf("Error destroying Network (" + d.Id() + "): " + err.message());
  }
  return {};
}

}  // namespace

std::string networkCIDRBlock(const tfsdk::schema::Value& value, const std::string& subnet,
                             int64_t mask) {
  const std::string reported = subnet + "/" + std::to_string(mask);
  if (value.IsNull() || !value.IsKnown() ||
      value.type().kind() != tfsdk::schema::Type::Kind::kString) {
    return reported;
  }
  const std::string known = value.AsString();
  if (known.empty() || known == reported || sameNetworkText(known, reported)) return known;
  return reported;
}

tfsdk::schema::Resource resourceNimboNetwork() {
  tfsdk::schema::Resource r;
  r.Description = "A private network in a region";
  r.Schema = networkSchema();
  r.Create = resourceNimboNetworkCreate;
  r.Read = resourceNimboNetworkRead;
  r.Delete = resourceNimboNetworkDelete;
  r.Importer = true;
  // An import reads the network the service reports; a configuration that
  // writes the same network with host bits keeps its text.
  r.ImportEquivalents = {sameNetworkInput("cidr_block")};
  r.ValidateResource = validateNetworkConfig;
  return r;
}

}  // namespace nimbo
