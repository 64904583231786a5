// The `nimbo_reserved_ip` resource: one reserved IPv4 address or IPv6
// subnet, optionally attached to a server.
//
// Create reserves the address, keeps its ID in state at once and, with
// `attached_id` set, reads it (for its subnet) and attaches it; it ends with
// a read. Read lists the reservations and records the one with this ID
// (gone: dropped from state). Only the attachment changes in place: detach
// from the old server (unless the service no longer lists it attached, as
// after that server was destroyed), then attach to the new one. Delete releases the
// address. The service names a reservation by its subnet, so attach,
// detach and delete send `subnet`, not the ID. Import takes the ID.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>

#include "nimbo/resource_support.h"

namespace nimbo {

Resource resourceNimboReservedIP();

// Accepts exactly "v4" and "v6"; anything else gives one error,
// "<quoted key> must be either 'v4' or 'v6', got: <value>".
tfsdk::schema::ValidationResult validateNimboReservedIPType(const Value& value,
                                                            const std::string& key);

}  // namespace nimbo
