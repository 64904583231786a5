#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

// A backup's rendering as a string map. Every field of a backup is text, so
// no key is left without one.
std::map<std::string, std::string> asStringMap(const RenderedRecord& rendered) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : rendered) out[key] = text.value_or("");
  return out;
}

// Unlike the other filtered lookups, several matches are fine here: every
// matching backup is listed, in order of BACKUPID.
Error dataSourceNimboBackupRead(ResourceData& d, const Meta& meta) {
  if (auto err = requireFilter(d)) return err;
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto backups = (*client)->Backup->List(callContext(d));
  if (!backups.ok()) return backups.error().Prefixed("Error getting backups: ");
  auto matches = matchRecords(*backups, buildNimboDataSourceFilter(d.Get("filter")));
  if (!matches.ok()) return matches.error();
  if (matches->empty()) return Error::New(std::string(kNoResults));

  std::vector<std::map<std::string, std::string>> kept;
  kept.reserve(matches->size());
  for (const auto& m : *matches) kept.push_back(asStringMap(m.rendered));
  // The service lists backups in no fixed order; sorting by ID keeps the
  // stored list (and the ID taken from its first entry) the same from one
  // read to the next.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.at("BACKUPID") < b.at("BACKUPID");
  });
  d.SetId(kept.front()["description"]);
  if (auto err = d.Set("backups", kept)) {
    return Error::New("Error setting `backups`: " + tfsdk::ErrorStructText(err));
  }
  return {};
}

}  // namespace

Resource dataSourceNimboBackup() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Backup>()},
              {"backups",
               {.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(ValueType::kMap),
                .Description = "The matching backups, in order of `BACKUPID`; each a map with the "
                               "keys `BACKUPID`, `date_created`, `description`, `size` and "
                               "`status`."}},
          },
      .Read = dataSourceNimboBackupRead,
      .Description = "Every backup that matches the filters",
      .IdDescription = "The description of the first backup of `backups`.",
  };
}

}  // namespace nimbo
