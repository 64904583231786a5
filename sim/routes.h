// One registration function per API area; each adds that area's paths to the
// route table. Handlers capture what they need (the catalog, the store).
//
// Thread safety: call before serving; the handlers themselves are safe to run
// in parallel.
#pragma once

#include "sim/catalog.h"
#include "sim/route_helpers.h"
#include "sim/router.h"
#include "sim/settings.h"
#include "sim/store.h"

namespace nimbosim {

// Account, key owner, catalog (applications, operating systems, plans,
// regions and availability) and backup paths.
void RegisterCatalogRoutes(Router& router, const Catalog& catalog, Store& store);

// Server instances: creation and listing, destruction, power, installs
// (reinstall, operating system and application changes, restores, plan
// upgrades), label, tag, firewall group and user data.
void RegisterServerRoutes(Router& router, AreaDeps deps);
// Server addresses: IPv4, IPv6, reverse DNS, private networks, bandwidth.
void RegisterServerNetworkRoutes(Router& router, AreaDeps deps);
// Server backups, backup schedule and ISO attachment.
void RegisterServerBackupRoutes(Router& router, AreaDeps deps);
// Private networks: create, list, destroy.
void RegisterNetworkRoutes(Router& router, AreaDeps deps);
// Block storage volumes and reserved IPs, and their attachment to servers.
void RegisterBlockStorageRoutes(Router& router, AreaDeps deps);
void RegisterReservedIPRoutes(Router& router, AreaDeps deps);
// Firewall groups and their inbound rules.
void RegisterFirewallRoutes(Router& router, AreaDeps deps);
// Bare-metal servers: creation and listing, destruction, power, installs,
// label, tag, user data, addresses and bandwidth.
void RegisterBareMetalRoutes(Router& router, AreaDeps deps);
// DNS zones (SOA, DNSSEC) and their records.
void RegisterDnsRoutes(Router& router, AreaDeps deps);
// Snapshots and ISO images (private ones and the public catalogue).
void RegisterSnapshotRoutes(Router& router, AreaDeps deps);
void RegisterIsoRoutes(Router& router, AreaDeps deps);
// SSH keys, startup scripts and account users: create, list, update, delete.
void RegisterSSHKeyRoutes(Router& router, AreaDeps deps);
void RegisterStartupScriptRoutes(Router& router, AreaDeps deps);
void RegisterUserRoutes(Router& router, AreaDeps deps);

}  // namespace nimbosim
