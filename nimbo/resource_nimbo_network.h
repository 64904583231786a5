// The `nimbo_network` resource: one private network.
//
// Every attribute a user sets forces a new network, so there is no update.
// Create checks the CIDR block before sending anything (also at
// validation), asks for the network, keeps its ID and reads it; read lists
// the networks and records the one with this ID (gone: dropped from state);
// delete destroys it; import takes the network ID.
//
// `cidr_block` is recorded as the service reports the subnet ("%s/%d"),
// except that a block written with host bits set (10.1.2.3/24, which the
// service stores as 10.1.2.0/24) keeps its written text as long as it
// denotes the same network, so that it never plans a replacement; so does
// a block written empty.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <cstdint>
#include <string>

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboNetwork();

// What `cidr_block` records for the service's subnet and mask: `known`
// (the planned or stored value) when it is text that denotes that same
// network, or the empty text (a configuration that asked for no block);
// else, also for null or unknown, "<subnet>/<mask>".
std::string networkCIDRBlock(const Value& known, const std::string& subnet, int64_t mask);

}  // namespace nimbo
