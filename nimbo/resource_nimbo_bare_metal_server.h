// The `nimbo_bare_metal_server` resource: one bare-metal server.
//
// Create picks exactly one install source (os_id, app_id or snapshot_id),
// asks for the server, keeps its ID in state at once and waits until the
// service reports it "active"; read fills what the service reports (the
// attributes only the configuration knows keep their values, and an empty
// or foreign record means the server is gone); update changes application,
// label, operating system, tag and user data in place, in that order, in
// partial-state mode, waiting again after an application or OS change;
// delete destroys the server without waiting; import takes the server ID.
//
// Plans: a label, tag or user-data change plans no other change; an
// application or OS change plans what a reinstall changes as unknown. The
// install-source rule also runs at validation, on the values known then.
// Waits use the fixed values of every wait of this provider (see
// server_common.h); Stop ends them with an "interrupted" error and a
// create keeps its ID.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "nimbokit/bare_metal_server.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

Resource resourceNimboBareMetalServer();

// The one install source whose flag is true, or the error: "Too many OS
// options have been selected: [names] - please select one" (the names in
// map order, space-separated) or "You must set one of the following: os_id,
// app_id, or snapshot_id".
Result<std::string> bareMetalServerOSCheck(const std::map<std::string, bool>& options);

// What a create request sends, settled from the planned attributes by the
// install-source rule: os_id as given, or "186" with the application,
// "164" with the snapshot. Fails before anything is sent.
struct BareMetalCreateRequest {
  std::string RegionID;
  std::string PlanID;
  std::string OsID;
  nimbokit::BareMetalServerOptions Options;
};
Result<BareMetalCreateRequest> bareMetalCreateRequest(const ResourceData& d);

// The install-source rule on the configuration, for validation: only
// values known now decide; the create checks the rest.
std::vector<tfsdk::schema::ConfigError> validateBareMetalServerConfig(const ResourceData& c);

// The refresh the waiter calls: the server record and its status.
tfsdk::schema::StateRefreshFunc newBareMetalServerStatusStateRefresh(ResourceData& d,
                                                                     const Meta& meta);

}  // namespace nimbo
