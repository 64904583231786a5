// tftest_lookup: finds the one tftest_thing whose record satisfies every
// `filter` block (name = a record key, values = accepted texts).
#include "provider.h"

namespace tftest {

using namespace tfsdk::schema;
using nlohmann::json;
using tfsdk::Error;

namespace {

// Filters are combined with AND, the values inside one filter with OR. With region in [a, b] and
// label in [x], a record with region "b" and label "x" matches, while region "b" and label "y"
// does not. A filter whose values list is empty matches nothing.
bool Matches(const json& record, const Value& filters) {
  for (const auto& f : filters.Elements()) {
    const std::string key = f.Get("name").AsString();
    auto it = record.find(key);
    // Only string fields can match: a filter on a missing key, or on the numeric `size`, rejects
    // the record.
    if (it == record.end() || !it->is_string()) return false;
    bool any = false;
    for (const auto& v : f.Get("values").Elements())
      any = any || v.AsString() == it->get<std::string>();
    if (!any) return false;
  }
  return true;
}

Error Read(ResourceData& d, const Meta& meta) {
  const Value filters = d.Get("filter");
  if (filters.Length() == 0) return Error::New("issue with filter: false");
  auto all = StoreOf(meta).List("thing");
  if (!all.ok()) return Error::New("Error getting things: " + all.error().message());
  std::vector<json> found;
  for (const auto& r : *all) {
    if (Matches(r, filters)) found.push_back(r);
  }
  if (found.size() > 1) {
    return Error::New(
        "your search returned too many results. Please refine your search to be more specific");
  }
  if (found.empty()) return Error::New("no results were found");
  const json& r = found.front();
  d.SetId(r.at("id").get<std::string>());
  return d.SetAll({
      {"name", r.value("name", "")},
      {"region", r.value("region", "")},
      {"label", r.value("label", "")},
      {"size", r.value("size", int64_t{0})},
  });
}

}  // namespace

Resource DataSourceLookup() {
  Resource filter;
  filter.Schema["name"] = Schema{.Type = ValueType::kString, .Required = true};
  filter.Schema["values"] = Schema{.Type = ValueType::kList, .Required = true};
  Resource r;
  r.Schema["filter"] = Schema{
      .Type = ValueType::kSet, .Optional = true, .ForceNew = true, .Elem = ElemResource(filter)};
  r.Schema["name"] = Schema{.Type = ValueType::kString, .Computed = true};
  r.Schema["region"] = Schema{.Type = ValueType::kString, .Computed = true};
  r.Schema["label"] = Schema{.Type = ValueType::kString, .Computed = true};
  r.Schema["size"] = Schema{.Type = ValueType::kInt, .Computed = true};
  r.Read = Read;
  return r;
}

}  // namespace tftest
