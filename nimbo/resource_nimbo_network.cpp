/*
 * Creates, reads and deletes a private network and decides which spelling of its CIDR block is
 * stored. Validation and create run the same parse, because a block still unknown at validation
 * can first be checked at create. Create stores the ID and then hands over to the read, which
 * looks for that ID in the listing. The read passes the block it already holds through
 * networkCIDRBlock, so the user's spelling survives a refresh.
 */
#include "nimbo/resource_nimbo_network.h"

#include "nimbo/cidr_text.h"
#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"
#include "nimbokit/ipnet.h"

namespace nimbo {
namespace {

using tfsdk::schema::ConfigError;

const std::string kParseFailure = "Error parsing cidr_block for network: ";

std::vector<ConfigError> validateNetworkConfig(const ResourceData& c) {
  // An unknown block has no text to parse yet, so it passes here and is checked in create. A block
  // that is not set passes too.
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
  auto networks = (*client)->Network->List(callContext(d));
  if (!networks.ok()) return networks.error().Prefixed("Error getting networks: ");
  for (const nimbokit::Network& n : *networks) {
    if (n.NetworkID != d.Id()) continue;
    const Value& object = d.current();
    // A null or unknown object has no attributes to look up, so a null value stands in for the
    // block, and networkCIDRBlock then records the service's own text.
    const Value known = object.IsNull() || !object.IsKnown() ? Value() : object.Get("cidr_block");
    return d.SetAll({
        {"region_id", n.RegionID},
        {"description", n.Description},
        {"date_created", n.DateCreated},
        {"cidr_block", networkCIDRBlock(known, n.V4Subnet, n.V4SubnetMask)},
    });
  }
  // Reached only after a listing that succeeded and held no network with this ID; a failed listing
  // has already returned an error and left the ID alone.
  forgetGone(d, "Nimbo network (" + d.Id() + ") not found");
  return {};
}

Error resourceNimboNetworkCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string description = d.GetOk("description").second ? d.GetString("description") : "";
  const std::string block = d.GetOk("cidr_block").second ? d.GetString("cidr_block") : "";
  // An empty block skips the parse, which would refuse it, and is sent as empty text, leaving the
  // choice of subnet to the service.
  if (!block.empty()) {
    auto parsed = nimbokit::ParseCIDR(block);
    if (!parsed.ok()) return Error::InvalidInput(kParseFailure + parsed.error().message());
  }
  auto created =
      (*client)->Network->Create(callContext(d), d.GetString("region_id"), description, block);
  if (!created.ok()) return created.error().Prefixed("Error creating network: ");
  // The read matches on `d.Id()`, so the ID has to be stored before readAfterCreate runs.
  d.SetId(created->NetworkID);
  tfsdk::Log("[INFO] Network ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboNetworkRead, "network");
}

Error resourceNimboNetworkDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting Network: " + d.Id());
  if (auto err = (*client)->Network->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying Network (" + d.Id() + "): ");
  }
  return {};
}

}  // namespace

std::string networkCIDRBlock(const Value& value, const std::string& subnet, int64_t mask) {
  const std::string reported = subnet + "/" + std::to_string(mask);
  // Null and unknown are ruled out before the type is examined, and the type before `AsString`, so
  // the text is taken only from a known string.
  if (value.IsNull() || !value.IsKnown() ||
      value.type().kind() != tfsdk::schema::Type::Kind::kString) {
    return reported;
  }
  const std::string known = value.AsString();
  // Empty text has to be kept explicitly, as it denotes no network. Recording the service's block
  // over it would differ from the configuration, and `cidr_block` forces replacement.
  if (known.empty() || known == reported || sameNetworkText(known, reported)) return known;
  return reported;
}

// `cidr_block` is both optional and computed, so that the subnet the service chose can be recorded
// when the configuration gives none.
Resource resourceNimboNetwork() {
  return Resource{
      .Schema =
          {
              {"region_id",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description =
                    "ID of the region (`DCID`), as a string. A change replaces the network."}},
              {"description",
               {.Type = ValueType::kString,
                .Optional = true,
                .ForceNew = true,
                .Description = "The network's description. A change replaces the network."}},
              {"cidr_block",
               {.Type = ValueType::kString,
                .Optional = true,
                .Computed = true,
                .ForceNew = true,
                .Description =
                    "The IPv4 subnet in CIDR notation; the service is sent its network address "
                    "(`10.1.2.3/24` asks for `10.1.2.0/24`) and the text as written is kept while "
                    "the service reports that network. When not given, the subnet the service "
                    "chose is recorded. A change replaces the network."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
          },
      .Create = resourceNimboNetworkCreate,
      .Read = resourceNimboNetworkRead,
      .Delete = resourceNimboNetworkDelete,
      .Importer = true,
      // An import reads the network the service reports; a configuration that
      // writes the same network with host bits keeps its text.
      .ImportEquivalents = {sameNetworkInput("cidr_block")},
      .ValidateResource = validateNetworkConfig,
      .Description = "A private network in a region",
      .IdDescription = "The network's ID (`NETWORKID`).",
  };
}

}  // namespace nimbo
