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
// denotes the same network, so that it never plans a replacement.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>

#include "tfsdk/schema/resource.h"

namespace nimbo {

tfsdk::schema::Resource resourceNimboNetwork();

// What `cidr_block` records for the service's subnet and mask: `known`
// (the configured or stored text) when it denotes that same network, else
// "<subnet>/<mask>".
std::string networkCIDRBlock(const std::string& known, const std::string& subnet, int64_t mask);

}  // namespace nimbo
