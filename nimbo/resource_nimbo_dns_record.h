// The `nimbo_dns_record` resource: one record of a hosted DNS zone.
//
// Create checks the priority rule (MX and SRV records need a priority),
// creates the record and then finds it in the zone's listing by type, name
// and data, byte for byte (the first such record, in the service's order,
// gives the ID); read finds the record by ID in its zone's listing and drops
// the resource when it is gone, or when its zone is; update changes name,
// data, priority and TTL in place (`domain` and `type` force replacement);
// delete removes the record. The ID is the record's decimal ID; the zone
// lives in `domain`.
//
// Import takes "DOMAIN:RECORD_ID" (the first read sets `domain` and keeps
// the record ID as the resource ID); a bare record ID names no zone, and
// its read fails when the service refuses the empty domain name.
//
// Plans: the record type and the priority rule are checked at validation;
// a `ttl` below 1 is refused there (the service picks the TTL when none is
// sent). An update that would empty the name or data or take the priority
// away fails before any request: the service cannot do that in place, so
// such a record is replaced instead (`terraform apply -replace`).
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>
#include <vector>

#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace nimbo {

tfsdk::schema::Resource resourceNimboDNSRecord();

// The record type must be one of "A", "AAAA", "CNAME", "NS", "MX", "SRV",
// "TXT", "CAA", "SSHFP", exactly; otherwise the one error is
// "the value %q given for %q is invalid" (the value, the key).
tfsdk::schema::ValidationResult validateRecordType(const tfsdk::schema::Value& value,
                                                   const std::string& key);

// The priority rule: the error message for a record of `type` whose
// priority is not set (absent or 0), or "" when the record may go without.
std::string priorityProblem(const std::string& type, bool priority_set);

// An import ID of the form "DOMAIN:RECORD_ID": both parts, split at the
// last colon. `ok` is false when the ID holds no colon; `valid` is false
// when it holds one but either part is malformed (empty domain, record ID
// not decimal digits).
struct ImportID {
  bool ok = false;
  bool valid = false;
  std::string domain;
  std::string record_id;
};
ImportID parseRecordImportID(const std::string& id);

}  // namespace nimbo
