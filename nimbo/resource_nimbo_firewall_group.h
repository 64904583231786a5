// The `nimbo_firewall_group` resource: a firewall group, to which servers
// are attached by its ID and which holds `nimbo_firewall_rule`s.
//
// Create sends the description (empty when not set) and reads the group
// back; read drops the group from state when the service answers "not
// found"; update changes the description (to "" when it is removed from
// the configuration); delete removes the group. Import takes the group ID.
//
// Plans: a description change also changes `date_modified`; the instance
// and rule counts follow servers and rules managed elsewhere, so they are
// caught up by the next refresh rather than planned.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboFirewallGroup();

}  // namespace nimbo
