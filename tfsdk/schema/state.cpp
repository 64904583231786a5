#include "tfsdk/schema/state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tfsdk/log.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"
#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

namespace {

Value TypedAttr(const Value& object, const std::string& name, const Schema& s) {
  const Value& v = AttrOf(object, name);
  if (v.IsNull()) return Value::Null(AttributeType(s));
  return v;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The new value of one attribute after create/update.
Value AppliedAttribute(const std::string& name, const Schema& s, const Value& planned,
                       const Value& prior, const ResourceData& d,
                       const std::vector<std::string>& drifting) {
  const Value p = TypedAttr(planned, name, s);
  const Value r = TypedAttr(prior, name, s);
  auto w = d.written().find(name);
  if (w == d.written().end()) return FillUnknowns(p, r);
  const Value& written = w->second;
  if (p.IsWhollyKnown() && !(p == written) && !(IsZero(p) && IsZero(written))) {
    // A configured value is what the user asked for; a drifting one is
    // caught up by the next refresh. Any other computed value the update
    // changed without declaring it is recorded as it is, and the host
    // reports the difference from the plan.
    if (WireComputed(s) && AttrOf(d.config(), name).IsNull() && !Contains(drifting, name)) {
      Log("[WARN] The update changed \"" + name +
          "\", which its plan kept: the resource does not declare that this update alters it");
      return written;
    }
    Log("[WARN] Provider set \"" + name +
        "\" to a value other than the planned one; keeping the planned value");
  }
  return MergeWritten(p, written, r);
}

// The value of one attribute after a failed create or update. Nothing holds
// a failed apply to its plan: what the callback wrote is what happened, and
// an attribute it did not write keeps the planned value (known parts).
Value FailedAttribute(const std::string& name, const Schema& s, const Value& planned,
                      const Value& prior, const ResourceData& d) {
  auto w = d.written().find(name);
  if (w != d.written().end()) return FillUnknowns(w->second, Value::Null(AttributeType(s)));
  return FillUnknowns(TypedAttr(planned, name, s), TypedAttr(prior, name, s));
}

void DropUnknownKeys(nlohmann::json& j, const Type& type, const std::string& where,
                     const std::string& type_name) {
  switch (type.kind()) {
    case Type::Kind::kObject: {
      if (!j.is_object()) return;
      for (auto it = j.begin(); it != j.end();) {
        auto at = type.attributes().find(it.key());
        if (at == type.attributes().end()) {
          Log("[WARN] Dropping attribute \"" + where + it.key() + "\" of " + type_name +
              " from the stored state: the schema no longer has it");
          it = j.erase(it);
          continue;
        }
        DropUnknownKeys(it.value(), at->second, where + it.key() + ".", type_name);
        ++it;
      }
      return;
    }
    case Type::Kind::kList:
    case Type::Kind::kSet:
      if (!j.is_array()) return;
      for (size_t i = 0; i < j.size(); ++i) {
        DropUnknownKeys(j[i], type.element(), where + std::to_string(i) + ".", type_name);
      }
      return;
    case Type::Kind::kMap:
      if (!j.is_object()) return;
      for (auto& [k, v] : j.items()) DropUnknownKeys(v, type.element(), where + k + ".", type_name);
      return;
    default:
      return;
  }
}

size_t CountKeys(const nlohmann::json& j) {
  size_t n = 0;
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) n += 1 + CountKeys(v);
  } else if (j.is_array()) {
    for (const auto& v : j) n += CountKeys(v);
  }
  return n;
}

Value MarkComputedUnknown(const SchemaMap& schema, const Value& object) {
  if (object.IsNull() || object.IsUnknown()) return object;
  std::map<std::string, Value> attrs = object.Attributes();
  for (const auto& [name, s] : schema) {
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    Value& v = it->second;
    if (IsBlock(s)) {
      if (v.IsNull() || v.IsUnknown()) continue;
      std::vector<Value> elems;
      for (const auto& e : v.Elements()) {
        elems.push_back(MarkComputedUnknown(NestedResource(s)->Schema, e));
      }
      v = s.Type == ValueType::kSet ? Value::Set(v.type().element(), std::move(elems))
                                    : Value::List(v.type().element(), std::move(elems));
    } else if (v.IsNull() && WireComputed(s)) {
      v = Value::Unknown(v.type());
    }
  }
  return Value::Object(object.type(), std::move(attrs));
}

}  // namespace

Value AppliedState(const SchemaMap& schema, const Value& planned, const Value& prior,
                   const ResourceData& d, const std::vector<std::string>& drifting) {
  std::map<std::string, Value> attrs;
  for (const auto& [name, s] : schema) {
    if (name == "id") continue;
    attrs.emplace(name, AppliedAttribute(name, s, planned, prior, d, drifting));
  }
  attrs["id"] = Value::String(d.Id());
  // The planned object was read with the schema's type: no need to build
  // that type again for every answer.
  const Type type =
      planned.type().kind() == Type::Kind::kObject ? planned.type() : ObjectType(schema);
  return NormalizeBlocks(Value::Object(type, std::move(attrs)), schema);
}

Value FailedUpdateState(const SchemaMap& schema, const Value& planned, const Value& prior,
                        const ResourceData& d) {
  std::set<std::string> keep = d.partial_keys();
  if (!d.partial()) {
    for (const auto& [k, v] : d.written()) keep.insert(k);
  }
  std::map<std::string, Value> attrs;
  for (const auto& [name, s] : schema) {
    if (name == "id") continue;
    attrs.emplace(name, keep.count(name) ? FailedAttribute(name, s, planned, prior, d)
                                         : FillUnknowns(TypedAttr(prior, name, s),
                                                        Value::Null(AttributeType(s))));
  }
  attrs["id"] = Value::String(d.Id());
  return NormalizeBlocks(Value::Object(ObjectType(schema), std::move(attrs)), schema);
}

Value FailedCreateState(const SchemaMap& schema, const Value& planned, const ResourceData& d) {
  std::map<std::string, Value> attrs;
  const Value none = Value::Null(ObjectType(schema));
  for (const auto& [name, s] : schema) {
    if (name == "id") continue;
    attrs.emplace(name, FailedAttribute(name, s, planned, none, d));
  }
  attrs["id"] = Value::String(d.Id());
  return NormalizeBlocks(Value::Object(ObjectType(schema), std::move(attrs)), schema);
}

Value ReadState(const SchemaMap& schema, const Value& current, const ResourceData& d) {
  std::map<std::string, Value> attrs;
  for (const auto& [name, s] : schema) {
    if (name == "id") continue;
    Value cur = TypedAttr(current, name, s);
    auto w = d.written().find(name);
    // Equal values keep their stored form (numbers echo as received). A
    // zero value read back over a null one is no change for an optional
    // attribute only the configuration sets (else leaving it unset would plan
    // a change for ever); a computed or required attribute records what was
    // read (after an import, state starts null).
    const bool unset_optional = cur.IsNull() && !WireComputed(s) && !s.Required;
    if (w != d.written().end() && !(w->second == cur) &&
        !(IsZero(cur) && IsZero(w->second) && (unset_optional || !cur.IsNull()))) {
      cur = w->second;
    }
    attrs.emplace(name, FillUnknowns(cur, Value::Null(cur.type())));
  }
  attrs["id"] = Value::String(d.Id());
  return NormalizeBlocks(Value::Object(ObjectType(schema), std::move(attrs)), schema);
}

Value DataSourceBase(const SchemaMap& schema, const Value& config) {
  return MarkComputedUnknown(schema, NormalizeBlocks(config, schema));
}

Result<Value> UpgradeState(const SchemaMap& schema, const Type& type, const std::string& type_name,
                           const RawState& raw) {
  Result<Value> v = Value::Null(type);
  if (!raw.json.empty()) {
    std::string text = raw.json;
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(raw.json);
    } catch (const std::exception& e) {
      return Error::New(std::string("the stored state is not valid JSON: ") + e.what());
    }
    const size_t before = CountKeys(j);
    DropUnknownKeys(j, type, "", type_name);
    if (CountKeys(j) != before) text = j.dump();
    v = DecodeJSON(text, type);
  } else if (!raw.flatmap.empty()) {
    v = DecodeFlatmap(raw.flatmap, type);
  }
  if (!v.ok()) return v.error();
  if (v->IsNull()) return *v;
  if (!v->IsWhollyKnown()) {
    return Error::New("the stored state holds values that are not known");
  }
  return NormalizeBlocks(*v, schema);
}

}  // namespace tfsdk::schema
