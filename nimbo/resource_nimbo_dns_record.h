// The `nimbo_dns_record` resource: one record of a hosted DNS zone.
//
// Create checks the priority rule (MX and SRV records need a priority),
// lists the zone, creates the record, lists the zone again and takes the
// record that is new (findNewRecord): an equal record that was there before
// is never adopted. When no new record or more than one fits, the create
// fails and says the record may exist without being managed; read finds the record by ID in its
// zone's listing and drops the resource when it is gone, or when its zone is; update changes name,
// data, priority and TTL in place (`domain` and `type` force replacement);
// delete removes the record. The ID is the record's decimal ID; the zone
// lives in `domain`.
//
// Import takes "DOMAIN:RECORD_ID" (the first read sets `domain` and keeps
// the record ID as the resource ID); a bare record ID names no zone, and
// its read fails when the service refuses the empty domain name.
//
// Plans: the record type and the priority rule are checked at validation;
// a `ttl` of 0 is refused there (the service then picks a TTL of its own,
// and an update cannot send 0, so the plan could never be carried out). An update that would empty
// the name or data or take the priority away fails before any request: the service cannot do that
// in place, so such a record is replaced instead (`terraform apply -replace`).
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "nimbokit/dns_records.h"

namespace nimbo {

Resource resourceNimboDNSRecord();

// The record type must be one of "A", "AAAA", "CNAME", "NS", "MX", "SRV",
// "TXT", "CAA", "SSHFP", exactly; otherwise the one error is
// "the value %q given for %q is invalid" (the value, the key).
tfsdk::schema::ValidationResult validateRecordType(const Value& value, const std::string& key);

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

// The record a create made, told apart by the records listed before it.
// Of the records whose ID was not listed before and whose type is
// `wanted`'s, the candidates are those with its name and data; when there
// are none, those with its name; when there are none, all of them (the
// service may store a name or data in a form of its own). `record` is the
// one candidate, or nullptr when there are none or several (`candidates`
// then names them). The pointers point into `after`.
struct NewRecord {
  const nimbokit::DNSRecord* record = nullptr;
  std::vector<const nimbokit::DNSRecord*> candidates;
};
NewRecord findNewRecord(const std::vector<nimbokit::DNSRecord>& before,
                        const std::vector<nimbokit::DNSRecord>& after,
                        const nimbokit::DNSRecord& wanted);

}  // namespace nimbo
