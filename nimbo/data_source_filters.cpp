/*
 * Turns the configured filter set into conditions, renders API records as text by JSON key, and
 * decides which records satisfy the conditions. buildNimboDataSourceFilter supplies the conditions
 * and renderJSONObject the texts; filterLoop then compares them through valuesLoop. The selection
 * templates in the header first render just the keys the filters name, and the whole record only
 * once it has passed.
 */
#include "nimbo/data_source_filters.h"

#include "nimbokit/lenient.h"

namespace nimbo {

Value intList(const std::vector<int64_t>& values) {
  std::vector<Value> elements;
  elements.reserve(values.size());
  for (int64_t v : values) elements.push_back(Value::Int(v));
  // The element type is given explicitly, so an empty vector still becomes a list of numbers.
  return Value::List(tfsdk::schema::Type::Number(), std::move(elements));
}

Schema dataSourceFiltersSchema(std::string_view keys) {
  return Schema{
      .Type = ValueType::kSet,
      .Optional = true,
      .ForceNew = true,
      .Elem = tfsdk::schema::ElemResource(Resource{
          .Schema =
              {
                  {"name",
                   {.Type = ValueType::kString,
                    .Required = true,
                    .Description = "The JSON key of the service's record to compare (not an "
                                   "attribute name of this data source)" +
                                   (keys.empty() ? std::string(".") : ": " + std::string(keys))}},
                  {"values",
                   {.Type = ValueType::kList,
                    .Required = true,
                    .Elem = elemOf(ValueType::kString),
                    .Description =
                        "The accepted texts for that key; the block matches when the record's "
                        "text equals one of them. Texts compare exactly (letter case matters, "
                        "nothing is trimmed); numbers are written in plain decimal (`3`, `1.5`), "
                        "booleans as `true` or `false`."}},
              },
      }),
      .Description =
          "Conditions on the service's records; a record is selected when it "
          "satisfies every block. At least one block is needed (the read fails with "
          "`issue with filter: false` without one).",
  };
}

// Sorts the sample's keys into two lists while walking it once. A sample with a string under a and
// an array under b gives "`a` (`b` holds no text and matches nothing)."
std::string filterKeys(const nimbokit::json::Json& sample) {
  std::string text, untexted;
  int untexted_count = 0;
  for (const auto& [key, value] : sample.items()) {
    // Only arrays and objects are set apart; a null in the sample is listed among the text keys.
    const bool has_text = !value.is_array() && !value.is_object();
    std::string& out = has_text ? text : untexted;
    out += (out.empty() ? "`" : ", `") + key + "`";
    if (!has_text) ++untexted_count;
  }
  if (untexted_count > 0) {
    text += " (" + untexted +
            (untexted_count == 1 ? " holds no text and matches" : " hold no text and match") +
            " nothing)";
  }
  return text + ".";
}

std::vector<filter> buildNimboDataSourceFilter(const Value& set) {
  std::vector<filter> filters;
  if (set.IsNull() || set.IsUnknown()) return filters;
  for (const Value& block : set.Elements()) {
    if (block.IsNull() || block.IsUnknown()) continue;
    filter f;
    f.name = block.Get("name").AsString();
    const Value& values = block.Get("values");
    if (!values.IsNull() && values.IsKnown()) {
      for (const Value& v : values.Elements()) {
        if (v.IsNull() || v.IsUnknown()) continue;
        f.values.push_back(v.AsString());
      }
    }
    // A block whose values are null, unknown or empty is still kept, with an empty list, so it
    // refuses every record instead of dropping out of the AND.
    filters.push_back(std::move(f));
  }
  return filters;
}

namespace {

// No text differs from empty text: an empty JSON string can be matched by an empty filter value, a
// null cannot. Since numbers pass through a double, integers beyond 2^53 may come out as a
// neighbouring value.
std::optional<std::string> renderJSONValue(const nimbokit::json::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Every number reads back as a 64-bit float first, integers included.
  if (value.is_number()) return nimbokit::lenient::FormatFloat(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return std::nullopt;
}

}  // namespace

RenderedRecord renderJSONObject(const nimbokit::json::Json& object) {
  RenderedRecord rendered;
  if (!object.is_object()) return rendered;
  for (const auto& [key, value] : object.items()) rendered[key] = renderJSONValue(value);
  return rendered;
}

RenderedRecord renderJSONObject(const nimbokit::json::Json& object,
                                const std::vector<filter>& filters) {
  RenderedRecord rendered;
  if (!object.is_object()) return rendered;
  for (const filter& f : filters) {
    // Several blocks may name the same key; it is rendered once.
    if (rendered.count(f.name)) continue;
    auto it = object.find(f.name);
    // A key the record lacks gets no entry, which filterLoop treats like a key without text.
    if (it != object.end()) rendered[f.name] = renderJSONValue(*it);
  }
  return rendered;
}

bool valuesLoop(const std::vector<std::string>& values, const std::optional<std::string>& value) {
  if (!value) return false;
  for (const std::string& v : values) {
    if (v == *value) return true;
  }
  return false;
}

// Stops at the first block that fails. With no filters it returns true for any record, so callers
// run requireFilter first.
bool filterLoop(const std::vector<filter>& filters, const RenderedRecord& record) {
  for (const filter& f : filters) {
    auto it = record.find(f.name);
    const std::optional<std::string> value = it == record.end() ? std::nullopt : it->second;
    if (!valuesLoop(f.values, value)) return false;
  }
  return true;
}

std::string tooManyResultsCounted(size_t count) {
  return "your search returned too many results : " + std::to_string(count) +
         ". Please refine your search to be more specific";
}

// The selection templates call this before listing, so a missing block ends the read without a
// request.
Error requireFilter(const ResourceData& d) {
  auto [value, ok] = d.GetOk("filter");
  if (!ok) return Error::InvalidInput(std::string("issue with filter: ") + (ok ? "true" : "false"));
  return {};
}

}  // namespace nimbo
