// A sample resource schema with every kind and flag, and short builders
// for its values, shared by the resource-model tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema::testing {

inline Value S(const std::string& s) {
  return Value::String(s);
}
inline Value I(int64_t i) {
  return Value::Int(i);
}
inline Value U(const Type& t) {
  return Value::Unknown(t);
}
inline Value NullS() {
  return Value::Null(Type::String());
}
inline Value NullN() {
  return Value::Null(Type::Number());
}

inline Value StrList(std::vector<std::string> items) {
  std::vector<Value> v;
  for (auto& s : items) v.push_back(Value::String(s));
  return Value::List(Type::String(), std::move(v));
}

// rule: a set block {port int required, proto string default "tcp", rule_id computed}
inline SchemaMap RuleSchema() {
  SchemaMap m;
  m["port"] = Schema{.Type = ValueType::kInt, .Required = true};
  m["proto"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("tcp")};
  m["rule_id"] = Schema{.Type = ValueType::kString, .Computed = true};
  return m;
}

// The resource: name (required), region (required, forces replacement),
// size (optional int), label (optional+computed), status (computed),
// tier (optional with default), zone (optional+computed, forces
// replacement), tags (map), rule (set block), id (implicit).
inline SchemaMap SampleSchema() {
  SchemaMap m;
  m["name"] = Schema{.Type = ValueType::kString, .Required = true};
  m["region"] = Schema{.Type = ValueType::kInt, .Required = true, .ForceNew = true};
  m["size"] = Schema{.Type = ValueType::kInt, .Optional = true};
  m["label"] = Schema{.Type = ValueType::kString, .Optional = true, .Computed = true};
  m["status"] = Schema{.Type = ValueType::kString, .Computed = true};
  m["tier"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("basic")};
  m["zone"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Computed = true, .ForceNew = true};
  m["tags"] = Schema{.Type = ValueType::kMap, .Optional = true};
  Resource rule;
  rule.Schema = RuleSchema();
  m["rule"] = Schema{.Type = ValueType::kSet, .Optional = true, .Elem = ElemResource(rule)};
  return WithImplicitId(m);
}

inline Type SampleType() {
  return ObjectType(SampleSchema());
}
inline Type RuleObjectType() {
  return ObjectType(RuleSchema());
}

inline Value Rule(Value port, Value proto, Value rule_id) {
  return Value::Object(
      RuleObjectType(),
      {{"port", std::move(port)}, {"proto", std::move(proto)}, {"rule_id", std::move(rule_id)}});
}

inline Value Rules(std::vector<Value> rules) {
  return Value::Set(RuleObjectType(), std::move(rules));
}

// An object of the sample type; attributes not given are null, `rule` empty.
inline Value Sample(std::map<std::string, Value> attrs) {
  if (!attrs.count("rule")) attrs["rule"] = Rules({});
  return Value::Object(SampleType(), std::move(attrs));
}

}  // namespace tfsdk::schema::testing
