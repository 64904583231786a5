// What the filtered data sources share: the `filter` block, the rendering of
// an API record into a mapping from JSON key to text (structToMap), the
// matching rule (filterLoop, valuesLoop) and the selection steps of a read,
// with their messages.
//
// Matching: the blocks are joined by AND, the values of one block by OR;
// values compare byte for byte (letter case matters, nothing is trimmed).
// A key that renders as no text (null, a list, an object) or that the record
// does not have matches nothing.
//
// Thread safety: no state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbo/record_json.h"
#include "nimbo/resource_support.h"

namespace nimbo {

// A list value of integers, for the plans' lists of region IDs.
Value intList(const std::vector<int64_t>& values);

// One configured `filter` block.
struct filter {
  std::string name;
  std::vector<std::string> values;
};

// A record's top-level JSON keys mapped to their text; std::nullopt for a
// key whose value has no text.
using RenderedRecord = std::map<std::string, std::optional<std::string>>;

// The `filter` attribute as every filtered data source declares it: a set
// of blocks (optional, forces replacement) with `name` (required string)
// and `values` (required list of strings). `keys` tells which names a
// record has (see filterKeys); it goes into the description of `name`.
Schema dataSourceFiltersSchema(std::string_view keys = "");

// The keys of a record's JSON form, for the description of `name`: the keys
// in backquotes, and those that hold a list or an object (and so match
// nothing) named apart.
std::string filterKeys(const nimbokit::json::Json& sample);

// The filter block of a data source whose records are of type T.
template <typename T>
Schema dataSourceFiltersSchemaOf() {
  auto sample = RecordJSON(T{});
  return dataSourceFiltersSchema(sample.ok() ? filterKeys(*sample) : std::string());
}

// The blocks held by the `filter` set, one entry per block, each with its
// values in configured order. Null values are left out (they match nothing).
std::vector<filter> buildNimboDataSourceFilter(const Value& set);

// Renders one JSON object: strings unchanged, numbers in the shortest plain
// decimal that reads back as the same 64-bit float (3, 1.5, 0), booleans as
// "true"/"false", null, arrays and objects as no text.
RenderedRecord renderJSONObject(const nimbokit::json::Json& object);

// Renders an API record from its JSON form. Fails only when the record
// holds a floating-point value that JSON cannot carry (NaN, infinities).
template <typename T>
Result<RenderedRecord> structToMap(const T& record) {
  auto encoded = RecordJSON(record);
  if (!encoded.ok()) return encoded.error();
  return renderJSONObject(*encoded);
}

// True when `value` is a text equal to one of `values`.
bool valuesLoop(const std::vector<std::string>& values, const std::optional<std::string>& value);

// True when the record satisfies every filter.
bool filterLoop(const std::vector<filter>& filters, const RenderedRecord& record);

// The rendering of just the keys that `filters` name: all that filterLoop
// reads, so it decides the same.
RenderedRecord renderJSONObject(const nimbokit::json::Json& object,
                                const std::vector<filter>& filters);

// Messages of the selection steps.
inline constexpr std::string_view kTooManyResults =
    "your search returned too many results. Please refine your search to be more specific";
inline constexpr std::string_view kNoResults = "no results were found";
// "your search returned too many results : <count>. Please refine ..."
std::string tooManyResultsCounted(size_t count);

// The first step: the configuration must hold at least one `filter` block,
// else "issue with filter: false".
Error requireFilter(const ResourceData& d);

// A record kept by the filters, with its rendering.
template <typename T>
struct Match {
  T record;
  RenderedRecord rendered;
};

// Renders every record in list order and keeps those that pass filterLoop.
// A rendering error ends the walk with that error, unchanged.
template <typename T>
Result<std::vector<Match<T>>> matchRecords(const std::vector<T>& records,
                                           const std::vector<filter>& filters) {
  std::vector<Match<T>> kept;
  for (const T& record : records) {
    auto encoded = RecordJSON(record);
    if (!encoded.ok()) return encoded.error();
    // A record the filters refuse is rendered only as far as they look.
    if (!filterLoop(filters, renderJSONObject(*encoded, filters))) continue;
    kept.push_back({record, renderJSONObject(*encoded)});
  }
  return kept;
}

// How several matches are reported.
enum class TooMany { kPlain, kCounted };

// The last selection step: refuse several or no matches, else the one.
template <typename T>
Result<T> pickOne(Result<std::vector<Match<T>>> matches, TooMany too_many) {
  if (!matches.ok()) return matches.error();
  if (matches->size() > 1) {
    return Error::New(too_many == TooMany::kCounted ? tooManyResultsCounted(matches->size())
                                                    : std::string(kTooManyResults));
  }
  if (matches->empty()) return Error::New(std::string(kNoResults));
  return std::move(matches->front().record);
}

// The selection steps of a data source that keeps exactly one record:
// require a filter block, list (a failure becomes `list_failure` followed by
// the client's error text), match, then refuse several or no matches.
// `list` is called as list(Context) and returns Result<std::vector<T>>.
template <typename List>
auto selectOne(const ResourceData& d, List&& list, std::string_view list_failure, TooMany too_many)
    -> Result<typename std::decay_t<
        decltype(list(nimbokit::Context::Background()).value())>::value_type> {
  if (auto err = requireFilter(d)) return err;
  // The host's Stop ends the client's pause before the request.
  auto records = list(callContext(d));
  if (!records.ok()) return records.error().Prefixed(list_failure);
  return pickOne(matchRecords(*records, buildNimboDataSourceFilter(d.Get("filter"))), too_many);
}

// A record matchRecords may keep: one the filters pass, or one it cannot
// render (so that matchRecords still reports that error, in list order).
template <typename T>
bool mayMatch(const std::vector<filter>& filters, const T& record) {
  auto encoded = RecordJSON(record);
  return !encoded.ok() || filterLoop(filters, renderJSONObject(*encoded, filters));
}

// selectOne for a large listing: `list` is called as list(Context, keep)
// and returns the records that keep(record) accepts (e.g. Server.ListKept),
// so the records no filter could pass are dropped as they are decoded.
// The matching then runs as in selectOne over what is left: the same
// records, the same result and messages.
template <typename T, typename List>
Result<T> selectOneKept(const ResourceData& d, List&& list, std::string_view list_failure,
                        TooMany too_many) {
  if (auto err = requireFilter(d)) return err;
  const std::vector<filter> filters = buildNimboDataSourceFilter(d.Get("filter"));
  const std::function<bool(const T&)> keep = [&filters](const T& record) {
    return mayMatch(filters, record);
  };
  Result<std::vector<T>> records = list(callContext(d), keep);
  if (!records.ok()) return records.error().Prefixed(list_failure);
  return pickOne(matchRecords(*records, filters), too_many);
}

}  // namespace nimbo
