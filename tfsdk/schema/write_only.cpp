/*
 * Walks a configuration or state object alongside its schema, either replacing write-only values
 * with null or reporting those that are set. NullWriteOnly and NullInBlock call each other to
 * descend through nested blocks and rebuild the values on the way up, as values are immutable.
 * RefuseWriteOnly starts a separate recursive walk that collects diagnostics and changes nothing.
 */
#include "tfsdk/schema/write_only.h"

#include <map>
#include <string>
#include <vector>

#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

namespace {

bool HasWriteOnly(const SchemaMap& schema) {
  for (const auto& [name, s] : schema) {
    if (s.WriteOnly) return true;
    if (const Resource* nested = NestedResource(s); nested && HasWriteOnly(nested->Schema)) {
      return true;
    }
  }
  return false;
}

// The schema entry must have a nested resource, which NullWriteOnly checks before calling.
// Rebuilding a set compares its elements again, so two wholly known ones that differed just in a
// write-only value become one.
Value NullInBlock(const Schema& s, const Value& block) {
  if (block.IsNull() || block.IsUnknown()) return block;
  const SchemaMap& nested = NestedResource(s)->Schema;
  std::vector<Value> elems;
  elems.reserve(block.Elements().size());
  for (const Value& e : block.Elements()) elems.push_back(NullWriteOnly(nested, e));
  const Type& element = block.type().element();
  return s.Type == ValueType::kSet ? Value::Set(element, std::move(elems))
                                   : Value::List(element, std::move(elems));
}

void Refuse(const SchemaMap& schema, const Value& object, const AttributePath& path,
            const std::string& prefix, Diagnostics& diags) {
  if (object.IsNull() || object.IsUnknown()) return;
  for (const auto& [name, s] : schema) {
    auto it = object.Attributes().find(name);
    // Null counts as not set. An unknown passes this test, so an unknown write-only argument is
    // reported too.
    if (it == object.Attributes().end() || it->second.IsNull()) continue;
    AttributePath p = path;
    AttributePathStep step;
    step.name = name;
    p.push_back(step);
    if (s.WriteOnly) {
      Diagnostic d;
      d.severity = Diagnostic::Severity::kError;
      d.summary = "Write-only argument not supported by this Terraform release";
      d.detail = "\"" + prefix + name +
                 "\" is write-only: it must never be stored, and only a Terraform release "
                 "that keeps write-only arguments out of plans and state (1.11 or later) can "
                 "take it. Upgrade Terraform, or use the argument that is stored instead.";
      d.attribute = std::move(p);
      diags.push_back(std::move(d));
      continue;
    }
    const Resource* nested = NestedResource(s);
    if (!nested || !IsBlock(s) || it->second.IsUnknown()) continue;
    int64_t i = 0;
    for (const Value& e : it->second.Elements()) {
      AttributePath ep = p;
      // A set element has no index to address it by, so its path goes from the block name straight
      // to the attribute. The message text still numbers it, as in "rule.0.secret".
      if (s.Type != ValueType::kSet) {
        AttributePathStep index;
        index.kind = AttributePathStep::Kind::kElementKeyInt;
        index.index = i;
        ep.push_back(index);
      }
      Refuse(nested->Schema, e, ep, prefix + name + "." + std::to_string(i) + ".", diags);
      ++i;
    }
  }
}

}  // namespace

Value NullWriteOnly(const SchemaMap& schema, const Value& object) {
  // Schemas without write-only attributes at any depth take this exit, which spares copying the
  // attribute map.
  if (object.IsNull() || object.IsUnknown() || !HasWriteOnly(schema)) return object;
  std::map<std::string, Value> attrs = object.Attributes();
  for (const auto& [name, s] : schema) {
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    if (s.WriteOnly) {
      // The null keeps the old value's type, so the object still matches its own type when it is
      // rebuilt.
      it->second = Value::Null(it->second.type());
    } else if (NestedResource(s) && HasWriteOnly(NestedResource(s)->Schema)) {
      it->second = NullInBlock(s, it->second);
    }
  }
  return Value::Object(object.type(), std::move(attrs));
}

Diagnostics RefuseWriteOnly(const SchemaMap& schema, const Value& config) {
  Diagnostics diags;
  Refuse(schema, config, {}, "", diags);
  return diags;
}

}  // namespace tfsdk::schema
