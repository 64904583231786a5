/*
 * Manages one DNS record at a service whose create call returns no ID. Create lists the zone
 * before and after the call, lets findNewRecord compare the two listings, stores the ID of the
 * single newcomer and finishes through the read. Read looks for the stored decimal ID in the
 * zone's listing, so `domain` has to be in the resource data first; an import ID supplies both.
 * Update turns down changes the service would ignore before it sends anything, and it too ends in
 * a read.
 */
#include "nimbo/resource_nimbo_dns_record.h"

#include <charconv>
#include <set>
#include <utility>

#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"
#include "tfsdk/quote.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

// The empty string needs its own test, because a search for a non-digit finds none in it. Signs
// and spaces fail as well, so "-5" is no record ID.
bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

Error resourceNimboDNSRecordRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  // An import by "DOMAIN:RECORD_ID" names the zone; state keeps the two apart.
  const ImportID imported = parseRecordImportID(d.Id());
  // A plain record ID has no colon and skips this block. "example.com:42" stores domain
  // "example.com" and ID "42"; "example.com:" has a colon but no digits and is refused before any
  // request.
  if (imported.ok) {
    if (!imported.valid) {
      return Error::InvalidInput("Error importing DNS record: the ID " + tfsdk::Quote(d.Id()) +
                                 " is not of the form DOMAIN:RECORD_ID");
    }
    // Both values must be in place before the code below, which reads the zone name back from
    // `domain` and compares the listed IDs with d.Id().
    if (auto err = d.Set("domain", imported.domain)) return err;
    d.SetId(imported.record_id);
  }

  const std::string domain = d.GetString("domain");
  auto records = (*client)->DNSRecord->List(callContext(d), domain);
  if (!records.ok()) {
    // The zone is gone, and its records with it. Without a zone name the
    // refusal says nothing about the record, so it stays an error.
    if (!domain.empty() && records.error().Is(ErrorKind::kNotFound)) {
      forgetGone(d, "DNS Record " + d.Id() + " not found: its domain " + domain + " is gone");
      return {};
    }
    return records.error().Prefixed("Error getting DNS records for DNS Domain " + domain + ": ");
  }
  const nimbokit::DNSRecord* record = nullptr;
  for (const auto& r : *records) {
    // The comparison is on text, so the stored ID must have the form std::to_string gives: "7"
    // matches record 7, "007" does not.
    if (std::to_string(r.RecordID) == d.Id()) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) {
    forgetGone(d, "DNS Record " + d.Id() + " not found");
    return {};
  }
  // `domain` is not among these values: it keeps what state or the import ID put there.
  return d.SetAll({
      {"type", record->Type},
      {"name", record->Name},
      {"data", record->Data},
      {"priority", record->Priority},
      {"ttl", record->TTL},
  });
}

std::string recordIDs(const std::vector<const nimbokit::DNSRecord*>& records) {
  std::string out;
  for (const auto* r : records) out += (out.empty() ? "" : ", ") + std::to_string(r->RecordID);
  return out;
}

// The ID is set only once a single new record has been identified. An error before that leaves the
// resource without one even if the service has already made the record, which is why the messages
// after the create call say that it may exist.
Error resourceNimboDNSRecordCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string data = d.GetString("data");
  const std::string domain = d.GetString("domain");
  const std::string name = d.GetString("name");
  const std::string type = d.GetString("type");
  const bool priority_set = d.GetOk("priority").second;
  const int64_t priority = priority_set ? d.GetInt("priority") : 0;
  const int64_t ttl = d.GetInt("ttl");

  // Applies the rule of validateDNSRecordConfig again, since that check lets a type or priority
  // pass while its value is still unknown.
  if (std::string problem = priorityProblem(type, priority_set); !problem.empty()) {
    return Error::InvalidInput(std::move(problem));
  }
  // The create answers with no ID, and the zone may already hold an equal
  // record (made by hand, or by another configuration): the records listed
  // before the create tell the new one apart.
  auto before = (*client)->DNSRecord->List(callContext(d), domain);
  if (!before.ok()) return before.error().Prefixed("Error getting DNS records : ");
  tfsdk::Log("[INFO] Creating DNS record");
  if (auto err =
          (*client)->DNSRecord->Create(callContext(d), domain, type, name, data, ttl, priority)) {
    return err.Prefixed("Error creating DNS record : ");
  }
  auto after = (*client)->DNSRecord->List(callContext(d), domain);
  if (!after.ok()) {
    return after.error()
        .Prefixed("Error getting DNS records : ")
        .Suffixed(" (the record was created in DNS domain " + domain +
                  " and may exist there without being managed)");
  }
  nimbokit::DNSRecord wanted;
  wanted.Type = type;
  wanted.Name = name;
  wanted.Data = data;
  // `found.record` points into `*after`, so that listing has to outlive the use of the result.
  // Only type, name and data are filled in `wanted`, because TTL and priority take no part in the
  // match.
  const NewRecord found = findNewRecord(*before, *after, wanted);
  if (found.record == nullptr) {
    std::string message = "Error creating DNS record : ";
    if (found.candidates.empty()) {
      message +=
          "no new " + type + " record is listed in DNS domain " + domain + " after the create";
    } else {
      message += "the new records " + recordIDs(found.candidates) + " of DNS domain " + domain +
                 " all match the created one";
    }
    return Error::New(message + "; the record may exist there without being managed by Terraform");
  }
  // Must come before the read, which finds the record by this ID.
  d.SetId(std::to_string(found.record->RecordID));
  return readAfterCreate(d, meta, resourceNimboDNSRecordRead, "DNS record");
}

// Null, "" and 0 count alike, while an unknown value does not count as empty. Any kind other than
// string is read as a number, so this fits string and number attributes only.
bool zeroOrNull(const Value& v) {
  if (v.IsNull()) return true;
  if (!v.IsKnown()) return false;
  if (v.type().kind() == tfsdk::schema::Type::Kind::kString) return v.AsString().empty();
  return v.AsNumber() == tfsdk::schema::Number::FromInt(0);
}

// An update sends no empty name or data and no zero priority (the service
// would keep the old value, and the result would not be the plan): the
// first attribute that such a change asks for, or nullptr.
const char* emptiedInPlace(const ResourceData& d) {
  // Only a step from something to nothing counts: priority 10 to 0 or to null returns "priority",
  // while null to 0 returns nullptr because no value is lost. With several such changes the order
  // of this list decides which one is named.
  for (const char* name : {"name", "data", "priority"}) {
    auto [old_value, new_value] = d.GetChange(name);
    if (zeroOrNull(new_value) && !zeroOrNull(old_value)) return name;
  }
  return nullptr;
}

// The request carries no type, since the schema replaces the record when `domain` or `type`
// changes. Both checks stand before the call, so a refused update has changed nothing at the
// service.
Error resourceNimboDNSRecordUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Updating DNS record: " + id);

  int64_t record_id = 0;
  const char* end = id.data() + id.size();
  auto [ptr, ec] = std::from_chars(id.data(), end, record_id);
  // The whole ID has to be one number. "12x" parses as 12 but stops short of the end, and a value
  // too large for int64_t sets `ec`; both are refused rather than sent as the ID of some other
  // record.
  if (id.empty() || ec != std::errc() || ptr != end) {
    return Error::InvalidInput("Error retreiving DNS record ID : " + id);
  }
  if (const char* name = emptiedInPlace(d)) {
    return Error::InvalidInput("Error updating DNS record " + id + " : `" + name +
                               "` cannot be emptied in place, the service would keep the old " +
                               name + "; replace the record instead (terraform apply -replace)");
  }
  nimbokit::DNSRecord record;
  record.RecordID = record_id;
  record.Data = d.GetString("data");
  record.Name = d.GetString("name");
  record.TTL = d.GetInt("ttl");
  record.Priority = d.GetInt("priority");
  if (auto err = (*client)->DNSRecord->Update(callContext(d), d.GetString("domain"), record)) {
    return err.Prefixed("Error updating DNS record " + id + " : ");
  }
  // Reading back puts the service's own form of the values into state, not merely what was sent.
  return resourceNimboDNSRecordRead(d, meta);
}

Error resourceNimboDNSRecordDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting DNS record: " + d.Id());
  if (auto err = (*client)->DNSRecord->Delete(callContext(d), d.GetString("domain"), d.Id())) {
    return err.Prefixed("Error deleting dns record " + d.Id() + " : ");
  }
  return {};
}

// The priority rule on the configuration: only known values decide.
std::vector<tfsdk::schema::ConfigError> validateDNSRecordConfig(const ResourceData& c) {
  // An unknown type or priority gives no error here; create decides once the values are there.
  if (!c.IsKnown("type") || !c.IsKnown("priority")) return {};
  std::string problem = priorityProblem(c.GetString("type"), c.GetOk("priority").second);
  if (problem.empty()) return {};
  return {{"priority", std::move(problem)}};
}

// A TTL of 0 is what a request without one sends, so the service would
// choose another, and an update leaves a 0 out: the plan could never hold.
// Any other value is the service's to accept or refuse.
tfsdk::schema::ValidationResult validateTTL(const Value& value, const std::string& key) {
  tfsdk::schema::ValidationResult r;
  // Null and unknown leave before AsNumber, as neither holds a number to compare. A TTL that was
  // left out is therefore accepted.
  if (value.IsNull() || value.IsUnknown()) return r;
  if (!(value.AsNumber() == tfsdk::schema::Number::FromInt(0))) return r;
  r.Errors.push_back(Error::InvalidInput(tfsdk::Quote(key) +
                                         " must not be 0: the service then chooses a TTL of its "
                                         "own; leave it out for that"));
  return r;
}

}  // namespace

tfsdk::schema::ValidationResult validateRecordType(const Value& value, const std::string& key) {
  // Built on the first call and reused. C++ runs the initialisation of a function-local static
  // once even when threads arrive together, which matters as callbacks may run in parallel. The
  // comparison is exact: "MX" passes, "mx" does not.
  static const auto check =
      tfsdk::schema::StringValidator([](const std::string& v, const std::string& k) -> Error {
        for (const char* type : {"A", "AAAA", "CNAME", "NS", "MX", "SRV", "TXT", "CAA", "SSHFP"}) {
          if (v == type) return {};
        }
        return Error::InvalidInput("the value " + tfsdk::Quote(v) + " given for " +
                                   tfsdk::Quote(k) + " is invalid");
      });
  return check(value, key);
}

std::string priorityProblem(const std::string& type, bool priority_set) {
  if ((type == "MX" || type == "SRV") && !priority_set) {
    return "Priorty is required for use of record type : " + type;
  }
  return "";
}

// With IDs 1 and 2 listed before and 1 to 4 after, suppose 3 and 4 both have the wanted type and
// name but only 3 has the wanted data. The tiers then hold {3}, {3, 4} and {3, 4}, and the first
// one yields record 3. Had the service rewritten the data of 3, the first tier would be empty, the
// second would hold two candidates, and `record` would stay null.
NewRecord findNewRecord(const std::vector<nimbokit::DNSRecord>& before,
                        const std::vector<nimbokit::DNSRecord>& after,
                        const nimbokit::DNSRecord& wanted) {
  std::set<int64_t> known;
  for (const auto& r : before) known.insert(r.RecordID);
  // From the closest match to the loosest: a record stored as sent; one
  // whose data the service wrote in a form of its own; one whose name it
  // wrote so too. The first of these that any new record meets decides.
  std::vector<const nimbokit::DNSRecord*> tiers[3];
  for (const auto& r : after) {
    // A listing may repeat a record: count each new ID once.
    if (!known.insert(r.RecordID).second || r.Type != wanted.Type) continue;
    tiers[2].push_back(&r);
    if (r.Name != wanted.Name) continue;
    tiers[1].push_back(&r);
    if (r.Data == wanted.Data) tiers[0].push_back(&r);
  }
  NewRecord out;
  for (auto& tier : tiers) {
    if (tier.empty()) continue;
    out.candidates = std::move(tier);
    break;
  }
  if (out.candidates.size() == 1) out.record = out.candidates.front();
  return out;
}

// Callers test `ok` before `valid`: without a colon the result keeps its defaults and the ID is
// taken as a plain record ID.
ImportID parseRecordImportID(const std::string& id) {
  ImportID out;
  const size_t colon = id.rfind(':');
  if (colon == std::string::npos) return out;
  out.ok = true;
  out.domain = id.substr(0, colon);
  out.record_id = id.substr(colon + 1);
  out.valid = !out.domain.empty() && isDigits(out.record_id);
  return out;
}

// `ttl` is optional and computed at once, so a TTL chosen by the service is kept in state without
// showing as a change when the configuration gives none.
Resource resourceNimboDNSRecord() {
  return Resource{
      .Schema =
          {
              {"domain",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .Description = "The zone that holds the record. A change replaces the record."}},
              {"name",
               {.Type = ValueType::kString,
                .Required = true,
                .Description = "The host part relative to the zone (`www`); empty for the zone's "
                               "own name. Changed in place; it cannot be emptied by an update."}},
              {"type",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .ValidateFunc = validateRecordType,
                .Description = "Record type, in capitals: `A`, `AAAA`, `CNAME`, `NS`, `MX`, "
                               "`SRV`, `TXT`, `CAA` or `SSHFP`. A change replaces the record."}},
              {"data",
               {.Type = ValueType::kString,
                .Required = true,
                .Description = "The record's value (an address, a host name, a text). Changed in "
                               "place; it cannot be emptied by an update."}},
              {"priority",
               {.Type = ValueType::kInt,
                .Optional = true,
                .Description = "The record's priority; required and not 0 for `MX` and `SRV` "
                               "records. Changed in place."}},
              {"ttl",
               {.Type = ValueType::kInt,
                .Optional = true,
                .Computed = true,
                .ValidateFunc = validateTTL,
                .Description = "Time to live, in seconds, not 0; when not set, the value the "
                               "service chose is recorded. Changed in place."}},
          },
      .Create = resourceNimboDNSRecordCreate,
      .Read = resourceNimboDNSRecordRead,
      .Update = resourceNimboDNSRecordUpdate,
      .Delete = resourceNimboDNSRecordDelete,
      .Importer = true,
      .ValidateResource = validateDNSRecordConfig,
      .Description = "One record of a DNS domain",
      .IdDescription = "The record's ID at the service, in decimal.",
  };
}

}  // namespace nimbo
