/*
 * Defines the provider: its configuration schema, the tables that map type names to resources and
 * data sources, and the callback that turns a configuration into a client. Provider() only
 * assembles these parts and sends no request itself. providerConfigure later reads the configured
 * values, builds the client and wraps it in a Meta. The data source reads get their client back
 * out of a Meta through apiClient().
 */
#include "nimbo/provider.h"

#include <cstdlib>
#include <optional>

#include "nimbo/config.h"
#include "nimbo/data_sources.h"
#include "nimbo/resource_nimbo_bare_metal_server.h"
#include "nimbo/resource_nimbo_block_storage.h"
#include "nimbo/resource_nimbo_dns_domain.h"
#include "nimbo/resource_nimbo_dns_record.h"
#include "nimbo/resource_nimbo_firewall_group.h"
#include "nimbo/resource_nimbo_firewall_rule.h"
#include "nimbo/resource_nimbo_iso_private.h"
#include "nimbo/resource_nimbo_network.h"
#include "nimbo/resource_nimbo_reserved_ip.h"
#include "nimbo/resource_nimbo_server.h"
#include "nimbo/resource_nimbo_snapshot.h"
#include "nimbo/resource_nimbo_snapshot_from_url.h"
#include "nimbo/resource_nimbo_ssh_key.h"
#include "nimbo/resource_nimbo_startup_script.h"
#include "nimbo/resource_nimbo_user.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

// NIMBO_API_KEY, when set and not empty, is the default of api_key.
Result<std::optional<Value>> apiKeyFromEnvironment() {
  // getenv returns null for an unset variable, and that test must come first because `*key` would
  // otherwise dereference null. A variable set to "" is treated like an unset one: both give a
  // successful result without a value, meaning no default, and not an error.
  const char* key = std::getenv("NIMBO_API_KEY");
  if (key == nullptr || *key == '\0') return std::optional<Value>();
  return std::optional<Value>(Value::String(key));
}

}  // namespace

// Each call builds the whole definition anew. Inside this namespace the plain name Provider means
// this function, so the type has to be written out as tfsdk::schema::Provider.
tfsdk::schema::Provider Provider() {
  // apiKeyFromEnvironment and providerConfigure are stored as callbacks and not called here, so
  // building the definition does not read the environment. The two type tables are separate, and a
  // name may stand in both: `nimbo_server` is a resource and a data source, `nimbo_firewall_rule`
  // only a resource, `nimbo_plan` only a data source. A new type cannot be used until it is
  // entered in the right table.
  return tfsdk::schema::Provider{
      .Schema =
          {
              {"api_key",
               {.Type = ValueType::kString,
                .Required = true,
                // The key is a secret: the host must never show it.
                .Sensitive = true,
                .DefaultFunc = apiKeyFromEnvironment,
                .Description = "The API Key that allows interaction with the API"}},
              {"rate_limit",
               {.Type = ValueType::kInt,
                .Optional = true,
                .Description = "Allows users to set the speed of API calls to work with the "
                               "Nimbo Rate Limit"}},
          },
      .ResourcesMap =
          {
              {"nimbo_block_storage", resourceNimboBlockStorage()},
              {"nimbo_firewall_group", resourceNimboFirewallGroup()},
              {"nimbo_firewall_rule", resourceNimboFirewallRule()},
              {"nimbo_dns_domain", resourceNimboDNSDomain()},
              {"nimbo_dns_record", resourceNimboDNSRecord()},
              {"nimbo_network", resourceNimboNetwork()},
              {"nimbo_reserved_ip", resourceNimboReservedIP()},
              {"nimbo_bare_metal_server", resourceNimboBareMetalServer()},
              {"nimbo_server", resourceNimboServer()},
              {"nimbo_snapshot", resourceNimboSnapshot()},
              {"nimbo_snapshot_from_url", resourceNimboSnapshotFromURL()},
              {"nimbo_iso_private", resourceNimboIsoPrivate()},
              {"nimbo_ssh_key", resourceNimboSSHKey()},
              {"nimbo_startup_script", resourceNimboStartupScript()},
              {"nimbo_user", resourceNimboUser()},
          },
      .DataSourcesMap =
          {
              {"nimbo_account", dataSourceNimboAccount()},
              {"nimbo_api_key", dataSourceNimboAPIKey()},
              {"nimbo_application", dataSourceNimboApplication()},
              {"nimbo_backup", dataSourceNimboBackup()},
              {"nimbo_bare_metal_plan", dataSourceNimboBareMetalPlan()},
              {"nimbo_block_storage", dataSourceNimboBlockStorage()},
              {"nimbo_firewall_group", dataSourceNimboFirewallGroup()},
              {"nimbo_dns_domain", dataSourceNimboDNSDomain()},
              {"nimbo_network", dataSourceNimboNetwork()},
              {"nimbo_reserved_ip", dataSourceNimboReservedIP()},
              {"nimbo_bare_metal_server", dataSourceNimboBareMetalServer()},
              {"nimbo_os", dataSourceNimboOS()},
              {"nimbo_plan", dataSourceNimboPlan()},
              {"nimbo_region", dataSourceNimboRegion()},
              {"nimbo_server", dataSourceNimboServer()},
              {"nimbo_iso_private", dataSourceNimboIsoPrivate()},
              {"nimbo_iso_public", dataSourceNimboIsoPublic()},
              {"nimbo_snapshot", dataSourceNimboSnapshot()},
              {"nimbo_ssh_key", dataSourceNimboSSHKey()},
              {"nimbo_startup_script", dataSourceNimboStartupScript()},
              {"nimbo_user", dataSourceNimboUser()},
          },
      .ConfigureFunc = providerConfigure,
  };
}

// Both values must be in `config` before Client() is called, since the client is built from it.
// `rate_limit` is optional and is passed on just as GetInt returns it, with no range check at this
// point.
Result<Meta> providerConfigure(ResourceData& d) {
  Config config;
  config.APIKey = d.GetString("api_key");
  config.RateLimit = d.GetInt("rate_limit");
  auto client = config.Client();
  // A client that cannot be built fails the configuration, and no Meta is produced.
  if (!client.ok()) return client.error();
  // Wraps the client itself, not the Result around it, which is why the check above has to come
  // first.
  return Meta::Of(*client);
}

}  // namespace nimbo
