// The `nimbo_server` resource: one virtual server instance.
//
// Create picks exactly one install source (os_id, app_id, iso_id or
// snapshot_id), asks for the instance, keeps its ID in state at once and
// waits, twice, until the service reports it "active" and then "running";
// read fills what the service reports (the attributes only the
// configuration knows keep their values); update changes backups,
// application, OS, user data, firewall group, tag, label and private
// networks in place, in that order; delete detaches every private network
// and destroys the instance; import takes the instance ID.
//
// Plans: a label, tag, user data, firewall group, hostname or DDoS change
// plans no other change; an application or OS change plans the attributes
// a reinstall changes as unknown, a backup change the cost, a private
// network change the network addresses. The install-source rule also runs
// at validation, on the values known then. Stop (an interrupt) ends a
// running wait with an "interrupted" error; a create keeps its ID.
//
// Waits use the fixed values of every wait of this provider (see
// server_common.h).
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "nimbokit/server.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

Resource resourceNimboServer();

// The one name whose flag is true, "" when none is, or the "Too many
// options" error naming all that are (sorted, space-separated, in brackets).
Result<std::string> optionCheck(const std::map<std::string, bool>& options);

// What a create request sends, settled from the planned attributes by the
// install-source rule: os_id as given, or 186 with the application, 159
// with the ISO, 164 with the snapshot. Fails before anything is sent when
// two sources are set, none is, or os_id comes with another one.
struct ServerCreateRequest {
  int64_t RegionID = 0;
  int64_t PlanID = 0;
  int64_t OsID = 0;
  nimbokit::ServerOptions Options;
};
Result<ServerCreateRequest> serverCreateRequest(const ResourceData& d);

// The install-source rule on the configuration, for validation: only
// values known now decide; the create checks the rest.
std::vector<tfsdk::schema::ConfigError> validateServerConfig(const ResourceData& c);

// The refresh the waiter calls: fetches the instance and reports `field`
// as its state; any other field name reports no object.
tfsdk::schema::StateRefreshFunc newServerStateRefresh(ResourceData& d, const Meta& meta,
                                                      const std::string& field);

// The attached network IDs in a stable order: first those of `known` (the
// configured or stored list) in its order, then the others sorted, so the
// service's listing order never shows up as a change.
std::vector<std::string> orderNetworkIDs(const std::vector<nimbokit::PrivateNetwork>& attached,
                                         const std::vector<std::string>& known);

}  // namespace nimbo
