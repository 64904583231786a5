// The `nimbo_dns_domain` resource: a hosted DNS zone with its default
// record, the "A" record with an empty name that points the zone's own
// name at `server_ip`.
//
// Create checks the address, creates the zone and reads it back; read finds
// the zone in the listing and its default record (the first "A" record with
// an empty name, in the service's order), and drops the resource when either
// is gone; update points the default record at the new address; delete
// removes the zone. The ID is the domain name; import takes it unchanged.
//
// Plans: `domain` forces replacement; a `server_ip` change is an update that
// changes nothing else. The address check also runs at validation.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "nimbokit/dns_records.h"

namespace nimbo {

Resource resourceNimboDNSDomain();

// True for a textual IPv4 address (dotted decimal) or IPv6 address.
bool isIPAddress(const std::string& text);

// The zone's default record: the first record, in list order, of type "A"
// with an empty name; nullptr when there is none.
const nimbokit::DNSRecord* defaultRecord(const std::vector<nimbokit::DNSRecord>& records);

}  // namespace nimbo
