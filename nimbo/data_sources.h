// The account and catalog data sources, each a Resource with only Read.
//
//   nimbo_account          the account's billing summary (ID "account")
//   nimbo_api_key          the owner of the API key in use (ID: the e-mail)
//   nimbo_application      one application selected by filter
//   nimbo_backup           every backup that matches the filters
//   nimbo_bare_metal_plan  one bare-metal plan selected by filter
//   nimbo_block_storage    one block storage volume selected by filter
//   nimbo_firewall_group   one firewall group selected by filter
//   nimbo_dns_domain       one DNS zone, by its exact domain name (ID: the name)
//   nimbo_iso_private      one private ISO image selected by filter
//   nimbo_iso_public       one public ISO image selected by filter
//   nimbo_network          one private network selected by filter
//   nimbo_reserved_ip      one reserved IP selected by filter
//   nimbo_bare_metal_server one existing bare-metal server selected by filter
//   nimbo_os               one operating system selected by filter
//   nimbo_plan             one plan selected by filter
//   nimbo_region           one region selected by filter
//   nimbo_server           one existing server instance selected by filter
//   nimbo_snapshot         one snapshot selected by filter
//   nimbo_ssh_key          one SSH key selected by filter
//   nimbo_startup_script   one startup script selected by filter
//   nimbo_user             one account user selected by filter
//
// Thread safety: the definitions are plain values; their Read callbacks keep
// no state and may run concurrently.
#pragma once

#include "tfsdk/schema/resource.h"

namespace nimbo {

tfsdk::schema::Resource dataSourceNimboAccount();
tfsdk::schema::Resource dataSourceNimboAPIKey();
tfsdk::schema::Resource dataSourceNimboApplication();
tfsdk::schema::Resource dataSourceNimboBackup();
tfsdk::schema::Resource dataSourceNimboBareMetalPlan();
tfsdk::schema::Resource dataSourceNimboBlockStorage();
tfsdk::schema::Resource dataSourceNimboFirewallGroup();
tfsdk::schema::Resource dataSourceNimboDNSDomain();
tfsdk::schema::Resource dataSourceNimboNetwork();
tfsdk::schema::Resource dataSourceNimboReservedIP();
tfsdk::schema::Resource dataSourceNimboBareMetalServer();
tfsdk::schema::Resource dataSourceNimboOS();
tfsdk::schema::Resource dataSourceNimboPlan();
tfsdk::schema::Resource dataSourceNimboRegion();
tfsdk::schema::Resource dataSourceNimboServer();
tfsdk::schema::Resource dataSourceNimboIsoPrivate();
tfsdk::schema::Resource dataSourceNimboIsoPublic();
tfsdk::schema::Resource dataSourceNimboSnapshot();
tfsdk::schema::Resource dataSourceNimboSSHKey();
tfsdk::schema::Resource dataSourceNimboStartupScript();
tfsdk::schema::Resource dataSourceNimboUser();

}  // namespace nimbo
