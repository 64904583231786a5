#include "nimbo/data_source_nimbo_backup.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

// A backup's rendering as a string map. Every field of a backup is text, so
// no key is left without one.
std::map<std::string, std::string> AsStringMap(const RenderedRecord& rendered) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : rendered) out[key] = text.value_or("");
  return out;
}

// Unlike the other filtered lookups, several matches are fine here: every
// matching backup is listed, in order of BACKUPID.
tfsdk::Error dataSourceNimboBackupRead(ResourceData& d, const Meta& meta) {
  if (auto err = requireFilter(d)) return err;
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto backups = (*client)->Backup->List(nimbokit::Context(d.StopToken()));
  if (!backups.ok())
    return tfsdk::Error::New("Error getting backups: " + backups.error().message());
  auto matches = matchRecords(*backups, buildNimboDataSourceFilter(d.Get("filter")));
  if (!matches.ok()) return matches.error();
  if (matches->empty()) return tfsdk::Error::New(std::string(kNoResults));

  std::vector<std::map<std::string, std::string>> kept;
  kept.reserve(matches->size());
  for (const auto& m : *matches) kept.push_back(AsStringMap(m.rendered));
  // The service lists backups in no fixed order; sorting by ID keeps the
  // stored list (and the ID taken from its first entry) the same from one
  // read to the next.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.at("BACKUPID") < b.at("BACKUPID");
  });
  d.SetId(kept.front()["description"]);
  if (auto err = d.Set("backups", kept)) {
    return tfsdk::Error::New("Error setting `backups`: " + tfsdk::schema::GoStringOf(err));
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboBackup() {
  Schema backups = computedAttribute(ValueType::kList);
  backups.Elem = elemOf(ValueType::kMap);

  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboBackupRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Backup>()},
      {"backups", backups},
  };
  describeAttributes(
      r.Schema,
      {
          {"backups",
           "The matching backups, in order of `BACKUPID`; each a map with the keys `BACKUPID`, "
           "`date_created`, `description`, `size` and `status`."},
      });
  return r;
}

}  // namespace nimbo
