/*
 * Walks a configuration object alongside its schema map and collects diagnostics rather than
 * stopping at the first problem. ValidateObject visits the attributes the schema names, refuses
 * values for computed-only ones, sends plain attributes to ValidateValue and recurses into the
 * elements of blocks. Two names travel down together: a dotted key for the message text and an
 * AttributePath for the diagnostic's location. Null and unknown values are passed over at each
 * level, and an attribute's ValidateFunc runs after its built-in checks.
 */
#include "tfsdk/schema/validate.h"

#include <string>

#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

namespace {

// Takes the path by value, so the caller's path stays as it was and can be extended again for the
// next sibling.
AttributePath Append(AttributePath path, const std::string& name) {
  AttributePathStep step;
  step.kind = AttributePathStep::Kind::kAttributeName;
  step.name = name;
  path.push_back(std::move(step));
  return path;
}

AttributePath AppendIndex(AttributePath path, int64_t index) {
  AttributePathStep step;
  step.kind = AttributePathStep::Kind::kElementKeyInt;
  step.index = index;
  path.push_back(std::move(step));
  return path;
}

AttributePath AppendKey(AttributePath path, const std::string& key) {
  AttributePathStep step;
  step.kind = AttributePathStep::Kind::kElementKeyString;
  step.name = key;
  path.push_back(std::move(step));
  return path;
}

void Add(Diagnostics& diags, Diagnostic::Severity sev, std::string summary, std::string detail,
         const AttributePath& path) {
  Diagnostic d;
  d.severity = sev;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  d.attribute = path;
  diags.push_back(std::move(d));
}

// A limit of zero or below means no limit. Null is not counted as empty: with MinItems 1, an empty
// list is an error while a null one passes.
void CheckCount(const Schema& s, const Value& v, const std::string& key, const AttributePath& path,
                Diagnostics& diags) {
  if (v.IsUnknown() || v.IsNull()) return;
  const size_t n = v.Length();
  if (s.MinItems > 0 && n < static_cast<size_t>(s.MinItems)) {
    Add(diags, Diagnostic::Severity::kError, "Too few items",
        "\"" + key + "\" requires at least " + std::to_string(s.MinItems) +
            " item(s), but the configuration has " + std::to_string(n) + ".",
        path);
  }
  if (s.MaxItems > 0 && n > static_cast<size_t>(s.MaxItems)) {
    Add(diags, Diagnostic::Severity::kError, "Too many items",
        "\"" + key + "\" allows at most " + std::to_string(s.MaxItems) +
            " item(s), but the configuration has " + std::to_string(n) + ".",
        path);
  }
}

// The function sees only non-null values with no unknown at any depth, so a list with one unknown
// element skips it, although its count and known elements are still checked.
void RunFunc(const Schema& s, const Value& v, const std::string& key, const AttributePath& path,
             Diagnostics& diags) {
  if (!s.ValidateFunc || !v.IsWhollyKnown() || v.IsNull()) return;
  ValidationResult r = s.ValidateFunc(v, key);
  for (const auto& w : r.Warnings) Add(diags, Diagnostic::Severity::kWarning, w, "", path);
  for (const auto& e : r.Errors) {
    Add(diags, Diagnostic::Severity::kError, e.message(), "", path);
  }
}

void ValidateObject(const SchemaMap& schema, const Value& object, const AttributePath& path,
                    const std::string& prefix, Diagnostics& diags);

void ValidateValue(const Schema& s, const Value& v, const std::string& key,
                   const AttributePath& path, Diagnostics& diags) {
  if (v.IsUnknown() || v.IsNull()) return;
  // Both integer checks return early, so ValidateFunc is not run on a number that is not an int64.
  // 1.5 fails here; 9223372036854775808 is whole but one above the int64 maximum and fails the
  // next check.
  if (s.Type == ValueType::kInt && !v.AsNumber().IsInteger()) {
    Add(diags, Diagnostic::Severity::kError, "Invalid attribute value",
        "\"" + key + "\" must be a whole number, got " + v.AsNumber().Text() + ".", path);
    return;
  }
  if (s.Type == ValueType::kInt && !v.AsNumber().AsInt64()) {
    Add(diags, Diagnostic::Severity::kError, "Invalid attribute value",
        "\"" + key + "\" must fit in a 64-bit integer, got " + v.AsNumber().Text() + ".", path);
    return;
  }
  if (s.Type == ValueType::kList || s.Type == ValueType::kSet) {
    CheckCount(s, v, key, path, diags);
  }
  // Elem can hold something other than an element schema, or a null pointer; either way the
  // elements are not checked one by one.
  if (auto* elem = std::get_if<std::shared_ptr<const Schema>>(&s.Elem); elem && *elem) {
    if (s.Type == ValueType::kMap) {
      for (const auto& [k, e] : v.Attributes()) {
        ValidateValue(**elem, e, key + "." + k, AppendKey(path, k), diags);
      }
    } else {
      int64_t i = 0;
      for (const auto& e : v.Elements()) {
        // Set elements cannot be addressed: stop the path at the set.
        ValidateValue(**elem, e, key + "." + std::to_string(i),
                      s.Type == ValueType::kSet ? path : AppendIndex(path, i), diags);
        ++i;
      }
    }
  }
  RunFunc(s, v, key, path, diags);
}

void ValidateObject(const SchemaMap& schema, const Value& object, const AttributePath& path,
                    const std::string& prefix, Diagnostics& diags) {
  if (object.IsNull() || object.IsUnknown()) return;
  for (const auto& [name, s] : schema) {
    auto it = object.Attributes().find(name);
    if (it == object.Attributes().end()) continue;
    const Value& v = it->second;
    const std::string key = prefix + name;
    const AttributePath p = Append(path, name);
    if (v.IsUnknown() || v.IsNull()) continue;
    if (s.Computed && !s.Optional && !s.Required) {
      // A computed-only block may arrive as an empty collection, which counts as not configured.
      if (IsBlock(s) && v.Length() == 0) continue;
      Add(diags, Diagnostic::Severity::kError, "Value for unconfigurable attribute",
          "Can't configure a value for \"" + key +
              "\": its value will be decided automatically based on the result of applying "
              "this configuration.",
          p);
      continue;
    }
    if (!IsBlock(s)) {
      ValidateValue(s, v, key, p, diags);
      continue;
    }
    CheckCount(s, v, key, p, diags);
    const SchemaMap& nested = NestedResource(s)->Schema;
    int64_t i = 0;
    for (const auto& e : v.Elements()) {
      // In a block "disk", attribute "size" of the second element gets the key "disk.1.size". Its
      // path is disk, 1, size for a list but disk, size for a set, since set elements have no
      // index to address.
      ValidateObject(nested, e, s.Type == ValueType::kSet ? p : AppendIndex(p, i),
                     key + "." + std::to_string(i) + ".", diags);
      ++i;
    }
    RunFunc(s, v, key, p, diags);
  }
}

}  // namespace

Diagnostics ValidateConfig(const SchemaMap& schema, const Value& config) {
  Diagnostics diags;
  ValidateObject(schema, config, {}, "", diags);
  return diags;
}

}  // namespace tfsdk::schema
