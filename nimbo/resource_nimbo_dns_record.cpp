#include "nimbo/resource_nimbo_dns_record.h"

#include <charconv>
#include <set>
#include <utility>

#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/quote.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

Error resourceNimboDNSRecordRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  // An import by "DOMAIN:RECORD_ID" names the zone; state keeps the two apart.
  const ImportID imported = parseRecordImportID(d.Id());
  if (imported.ok) {
    if (!imported.valid) {
      return Errorf("Error importing DNS record: the ID " + tfsdk::Quote(d.Id()) +
                    " is not of the form DOMAIN:RECORD_ID");
    }
    d.Set("domain", imported.domain);
    d.SetId(imported.record_id);
  }

  const std::string domain = d.GetString("domain");
  auto records = (*client)->DNSRecord->List(ctx(d), domain);
  if (!records.ok()) {
    // The zone is gone, and its records with it. Without a zone name the
    // refusal says nothing about the record, so it stays an error.
    if (!domain.empty() && records.error().message().find("Invalid domain") != std::string::npos) {
      tfsdk::Log("[WARN] DNS Record " + d.Id() + " not found: its domain " + domain + " is gone");
      d.SetId("");
      return {};
    }
    return Errorf("Error getting DNS records for DNS Domain " + domain + ": " +
                  records.error().message());
  }
  const nimbokit::DNSRecord* record = nullptr;
  for (const auto& r : *records) {
    if (std::to_string(r.RecordID) == d.Id()) {
      record = &r;
      break;
    }
  }
  if (record == nullptr) {
    tfsdk::Log("[WARN] DNS Record " + d.Id() + " not found");
    d.SetId("");
    return {};
  }
  d.Set("type", record->Type);
  d.Set("name", record->Name);
  d.Set("data", record->Data);
  d.Set("priority", record->Priority);
  d.Set("ttl", record->TTL);
  return {};
}

std::string recordIDs(const std::vector<const nimbokit::DNSRecord*>& records) {
  std::string out;
  for (const auto* r : records) out += (out.empty() ? "" : ", ") + std::to_string(r->RecordID);
  return out;
}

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

  if (std::string problem = priorityProblem(type, priority_set); !problem.empty()) {
    return Errorf(std::move(problem));
  }
  // The create answers with no ID, and the zone may already hold an equal
  // record (made by hand, or by another configuration): the records listed
  // before the create tell the new one apart.
  auto before = (*client)->DNSRecord->List(ctx(d), domain);
  if (!before.ok()) return Errorf("Error getting DNS records : " + before.error().message());
  tfsdk::Log("[INFO] Creating DNS record");
  if (auto err = (*client)->DNSRecord->Create(ctx(d), domain, type, name, data, ttl, priority)) {
    return Errorf("Error creating DNS record : " + err.message());
  }
  auto after = (*client)->DNSRecord->List(ctx(d), domain);
  if (!after.ok()) {
    return Errorf("Error getting DNS records : " + after.error().message() +
                  " (the record was created in DNS domain " + domain +
                  " and may exist there without being managed)");
  }
  nimbokit::DNSRecord wanted;
  wanted.Type = type;
  wanted.Name = name;
  wanted.Data = data;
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
    return Errorf(message + "; the record may exist there without being managed by Terraform");
  }
  d.SetId(std::to_string(found.record->RecordID));
  return readAfterCreate(d, meta, resourceNimboDNSRecordRead, "DNS record");
}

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
  for (const char* name : {"name", "data", "priority"}) {
    auto [old_value, new_value] = d.GetChange(name);
    if (zeroOrNull(new_value) && !zeroOrNull(old_value)) return name;
  }
  return nullptr;
}

Error resourceNimboDNSRecordUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string id = d.Id();
  tfsdk::Log("[INFO] Updating DNS record: " + id);

  int64_t record_id = 0;
  const char* end = id.data() + id.size();
  auto [ptr, ec] = std::from_chars(id.data(), end, record_id);
  if (id.empty() || ec != std::errc() || ptr != end) {
    return Errorf("Error retreiving DNS record ID : " + id);
  }
  if (const char* name = emptiedInPlace(d)) {
    return Errorf("Error updating DNS record " + id + " : `" + name +
                  "` cannot be emptied in place, the service would keep the old " + name +
                  "; replace the record instead (terraform apply -replace)");
  }
  nimbokit::DNSRecord record;
  record.RecordID = record_id;
  record.Data = d.GetString("data");
  record.Name = d.GetString("name");
  record.TTL = d.GetInt("ttl");
  record.Priority = d.GetInt("priority");
  if (auto err = (*client)->DNSRecord->Update(ctx(d), d.GetString("domain"), record)) {
    return Errorf("Error updating DNS record " + id + " : " + err.message());
  }
  return resourceNimboDNSRecordRead(d, meta);
}

Error resourceNimboDNSRecordDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting DNS record: " + d.Id());
  if (auto err = (*client)->DNSRecord->Delete(ctx(d), d.GetString("domain"), d.Id())) {
    return Errorf("Error deleting dns record " + d.Id() + " : " + err.message());
  }
  return {};
}

// The priority rule on the configuration: only known values decide.
std::vector<tfsdk::schema::ConfigError> validateDNSRecordConfig(const ResourceData& c) {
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
  if (value.IsNull() || value.IsUnknown()) return r;
  if (!(value.AsNumber() == tfsdk::schema::Number::FromInt(0))) return r;
  r.Errors.push_back(Error::New(tfsdk::Quote(key) +
                                " must not be 0: the service then chooses a TTL of its own; "
                                "leave it out for that"));
  return r;
}

Schema attr(ValueType type, bool required, bool force_new = false, bool computed = false) {
  Schema s;
  s.Type = type;
  s.Required = required;
  s.Optional = !required;
  s.ForceNew = force_new;
  s.Computed = computed;
  return s;
}

}  // namespace

tfsdk::schema::ValidationResult validateRecordType(const Value& value, const std::string& key) {
  static const auto check = tfsdk::schema::StringValidator([](const std::string& v,
                                                              const std::string& k) -> Error {
    for (const char* type : {"A", "AAAA", "CNAME", "NS", "MX", "SRV", "TXT", "CAA", "SSHFP"}) {
      if (v == type) return {};
    }
    return Errorf("the value " + tfsdk::Quote(v) + " given for " + tfsdk::Quote(k) + " is invalid");
  });
  return check(value, key);
}

std::string priorityProblem(const std::string& type, bool priority_set) {
  if ((type == "MX" || type == "SRV") && !priority_set) {
    return "Priorty is required for use of record type : " + type;
  }
  return "";
}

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

tfsdk::schema::Resource resourceNimboDNSRecord() {
  const auto S = ValueType::kString;
  Schema type = attr(S, true, true);
  type.ValidateFunc = validateRecordType;
  Schema ttl = attr(ValueType::kInt, false, false, true);
  ttl.ValidateFunc = validateTTL;

  tfsdk::schema::Resource r;
  r.Schema = {
      {"domain", attr(S, true, true)},
      {"name", attr(S, true)},
      {"type", type},
      {"data", attr(S, true)},
      {"priority", attr(ValueType::kInt, false)},
      {"ttl", ttl},
  };
  describeAttributes(
      r.Schema,
      {
          {"domain", "The zone that holds the record. A change replaces the record."},
          {"name",
           "The host part relative to the zone (`www`); empty for the zone's own name. Changed in "
           "place; it cannot be emptied by an update."},
          {"type",
           "Record type, in capitals: `A`, `AAAA`, `CNAME`, `NS`, `MX`, `SRV`, `TXT`, `CAA` or "
           "`SSHFP`. A change replaces the record."},
          {"data",
           "The record's value (an address, a host name, a text). Changed in place; it cannot be "
           "emptied by an update."},
          {"priority",
           "The record's priority; required and not 0 for `MX` and `SRV` records. Changed in "
           "place."},
          {"ttl",
           "Time to live, in seconds, not 0; when not set, the value the service chose is "
           "recorded. Changed in place."},
      });
  r.Create = resourceNimboDNSRecordCreate;
  r.Read = resourceNimboDNSRecordRead;
  r.Update = resourceNimboDNSRecordUpdate;
  r.Delete = resourceNimboDNSRecordDelete;
  r.Importer = true;
  r.ValidateResource = validateDNSRecordConfig;
  return r;
}

}  // namespace nimbo
