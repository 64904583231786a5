/*
 * Holds the documentation texts of the provider's resource and data source types and copies them
 * into the schema objects. Four fixed tables, one for descriptions and one for IDs on each side,
 * are reached through a common lookup that gives empty text for an unknown name. describeTypes
 * fills in whole types across a provider, while describeAttributes sets the texts a resource
 * supplies for its own attributes. Both work on maps that must already be filled, as neither adds
 * an entry.
 */
#include "nimbo/type_descriptions.h"

#include <map>

namespace nimbo {
namespace {

// The table is built on the first call, which C++ makes safe when several threads arrive together,
// and is never deleted, so it stays readable while other static objects are destroyed at exit.
// Keys and texts are views of string literals, which live as long as the program. An entry built
// from a temporary string would be left dangling.
const std::map<std::string_view, std::string_view>& ResourceDescriptions() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"nimbo_bare_metal_server",
       "A bare-metal server, installed from an operating system, an application or a snapshot"},
      {"nimbo_block_storage", "A block storage volume, attachable to a server"},
      {"nimbo_dns_domain", "A DNS domain (zone) with its default record"},
      {"nimbo_dns_record", "One record of a DNS domain"},
      {"nimbo_firewall_group", "A firewall group that servers join"},
      {"nimbo_firewall_rule", "One inbound rule of a firewall group"},
      {"nimbo_iso_private", "A private ISO image, fetched from a URL"},
      {"nimbo_network", "A private network in one region"},
      {"nimbo_reserved_ip", "A reserved IP address or subnet, attachable to a server"},
      {"nimbo_server",
       "A virtual server instance, installed from an operating system, an application, an ISO "
       "image or a snapshot"},
      {"nimbo_snapshot", "A snapshot taken from a server"},
      {"nimbo_snapshot_from_url", "A snapshot fetched from a URL"},
      {"nimbo_ssh_key", "An SSH public key that servers can be installed with"},
      {"nimbo_startup_script", "A startup script (boot or PXE) that servers can run"},
      {"nimbo_user", "A user of the account, with access rights"},
  };
  return *table;
}

// Kept apart from the resource table because one type name can stand in both with different texts:
// `nimbo_snapshot` is "A snapshot taken from a server" there and "One existing snapshot, selected
// by filter" here. A type offered on both sides needs an entry in each.
const std::map<std::string_view, std::string_view>& DataSourceDescriptions() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"nimbo_account", "The account's balance and charges"},
      {"nimbo_api_key", "The owner of the API key in use"},
      {"nimbo_application", "One application of the catalog, selected by filter"},
      {"nimbo_backup", "Every backup that matches the filters"},
      {"nimbo_bare_metal_plan", "One bare-metal plan of the catalog, selected by filter"},
      {"nimbo_bare_metal_server", "One existing bare-metal server, selected by filter"},
      {"nimbo_block_storage", "One existing block storage volume, selected by filter"},
      {"nimbo_dns_domain", "One existing DNS domain, by its name"},
      {"nimbo_firewall_group", "One existing firewall group, selected by filter"},
      {"nimbo_iso_private", "One private ISO image of the account, selected by filter"},
      {"nimbo_iso_public", "One public ISO image of the catalog, selected by filter"},
      {"nimbo_network", "One existing private network, selected by filter"},
      {"nimbo_os", "One operating system of the catalog, selected by filter"},
      {"nimbo_plan", "One plan of the catalog, selected by filter"},
      {"nimbo_region", "One region, selected by filter"},
      {"nimbo_reserved_ip", "One existing reserved IP, selected by filter"},
      {"nimbo_server", "One existing server instance, selected by filter"},
      {"nimbo_snapshot", "One existing snapshot, selected by filter"},
      {"nimbo_ssh_key", "One existing SSH key, selected by filter"},
      {"nimbo_startup_script", "One existing startup script, selected by filter"},
      {"nimbo_user", "One user of the account, selected by filter"},
  };
  return *table;
}

// What the implicit `id` attribute holds, per type.
const std::map<std::string_view, std::string_view>& ResourceIDs() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"nimbo_bare_metal_server", "The server's ID (`SUBID`)."},
      {"nimbo_block_storage", "The volume's ID (`SUBID`)."},
      {"nimbo_dns_domain", "The domain name."},
      {"nimbo_dns_record", "The record's ID at the service, in decimal."},
      {"nimbo_firewall_group", "The group's ID (`FIREWALLGROUPID`)."},
      {"nimbo_firewall_rule", "The rule's number in its group, in decimal."},
      {"nimbo_iso_private", "The image's `ISOID`, in decimal."},
      {"nimbo_network", "The network's ID (`NETWORKID`)."},
      {"nimbo_reserved_ip", "The reservation's ID (`SUBID`)."},
      {"nimbo_server", "The server's ID (`SUBID`)."},
      {"nimbo_snapshot", "The snapshot's ID (`SNAPSHOTID`)."},
      {"nimbo_snapshot_from_url", "The snapshot's ID (`SNAPSHOTID`)."},
      {"nimbo_ssh_key", "The key's ID (`SSHKEYID`)."},
      {"nimbo_startup_script", "The script's ID (`SCRIPTID`)."},
      {"nimbo_user", "The user's ID (`USERID`)."},
  };
  return *table;
}

// Usually the same ID as the resource of that name, but not bound to be: `nimbo_account` has a
// fixed word and `nimbo_backup` takes a description. Names must match those in
// DataSourceDescriptions, or a type ends up with one text and not the other.
const std::map<std::string_view, std::string_view>& DataSourceIDs() {
  static const auto* table = new std::map<std::string_view, std::string_view>{
      {"nimbo_account", "Always `account`."},
      {"nimbo_api_key", "The e-mail address of the key's owner."},
      {"nimbo_application", "The application's ID (`APPID`)."},
      {"nimbo_backup", "The description of the first backup of `backups`."},
      {"nimbo_bare_metal_plan", "The plan's ID (`METALPLANID`)."},
      {"nimbo_bare_metal_server", "The server's ID (`SUBID`)."},
      {"nimbo_block_storage", "The volume's ID (`SUBID`)."},
      {"nimbo_dns_domain", "The domain name."},
      {"nimbo_firewall_group", "The group's ID (`FIREWALLGROUPID`)."},
      {"nimbo_iso_private", "The image's `ISOID`, in decimal."},
      {"nimbo_iso_public", "The image's `ISOID`, in decimal."},
      {"nimbo_network", "The network's ID (`NETWORKID`)."},
      {"nimbo_os", "The operating system's ID (`OSID`), in decimal."},
      {"nimbo_plan", "The plan's ID (`VPSPLANID`), in decimal."},
      {"nimbo_region", "The region's ID (`DCID`)."},
      {"nimbo_reserved_ip", "The reservation's ID (`SUBID`)."},
      {"nimbo_server", "The server's ID (`SUBID`)."},
      {"nimbo_snapshot", "The snapshot's ID (`SNAPSHOTID`)."},
      {"nimbo_ssh_key", "The key's ID (`SSHKEYID`)."},
      {"nimbo_startup_script", "The script's ID (`SCRIPTID`)."},
      {"nimbo_user", "The user's ID (`USERID`)."},
  };
  return *table;
}

// A name not in the table gives empty text, not an error, so a type added to the provider without
// an entry simply stays undescribed. The result is a copy that the caller owns.
std::string Lookup(const std::map<std::string_view, std::string_view>& table,
                   std::string_view type_name) {
  auto it = table.find(type_name);
  return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace

// The flag picks the table, and it matters: `nimbo_dns_record` has an ID text as a resource, but
// asking for it as a data source returns empty text.
std::string idDescription(std::string_view type_name, bool resource) {
  return Lookup(resource ? ResourceIDs() : DataSourceIDs(), type_name);
}

// Takes the same flag as idDescription. `nimbo_user` gives "A user of the account, with access
// rights" when it is true and "One user of the account, selected by filter" when it is false.
std::string typeDescription(std::string_view type_name, bool resource) {
  return Lookup(resource ? ResourceDescriptions() : DataSourceDescriptions(), type_name);
}

// Call it after the schema map has been assigned: a name that is not in the map is skipped without
// notice, so on an empty map nothing would happen. A misspelt name has the same effect and leaves
// its attribute without text. Unlike describeTypes, it replaces a description that is already
// there.
void describeAttributes(
    tfsdk::schema::SchemaMap& schema,
    std::initializer_list<std::pair<std::string_view, std::string_view>> descriptions) {
  for (const auto& [name, text] : descriptions) {
    auto it = schema.find(std::string(name));
    // The text is copied into the schema, so the views in the list need to last no longer than the
    // call.
    if (it != schema.end()) it->second.Description = std::string(text);
  }
}

// Run it once the provider's two maps are filled, since types added later are not visited. Just
// the empty fields are written: a type that brings its own description keeps it, and a second run
// changes nothing.
void describeTypes(tfsdk::schema::Provider& provider) {
  // Bound by reference so that the texts land in the provider's own entries; a copy would be lost
  // at the end of each pass.
  for (auto& [name, r] : provider.ResourcesMap) {
    if (r.Description.empty()) r.Description = typeDescription(name, true);
    if (r.IdDescription.empty()) r.IdDescription = idDescription(name, true);
  }
  // The same steps with the flag false, so a name present in both maps, such as `nimbo_server`,
  // gets its data source wording here.
  for (auto& [name, r] : provider.DataSourcesMap) {
    if (r.Description.empty()) r.Description = typeDescription(name, false);
    if (r.IdDescription.empty()) r.IdDescription = idDescription(name, false);
  }
}

}  // namespace nimbo
