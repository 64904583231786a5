/*
 * Backs the object a callback works on: reads take dotted addresses, writes take whole top-level
 * attributes. A read splits its key, picks the top-level value and lets Walk follow the remaining
 * parts; Get and the typed getters built on it then zero-fill the result, while GetConfig, IsKnown
 * and HasValue look at it unfilled. Writes collect in written_ and id_, which take precedence over
 * current_, so a callback reads back what it has set. The prior object and the configuration stay
 * as constructed, which lets GetChange compare old with new after any number of writes.
 */
#include "tfsdk/schema/resource_data.h"

#include <cmath>
#include <limits>
#include <cstdlib>

#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"
#include "tfsdk/quote.h"
#include "tfsdk/schema/validators.h"

namespace tfsdk::schema {

namespace {

// Splits at each dot: "rule.0.port" gives "rule", "0", "port". An empty key gives one empty part,
// so callers may use parts[0] without a check.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Accepts plain digits only, since strtoull by itself would also take signs and leading blanks.
// Eighteen digits stay below 10^18, which fits 64 bits, so the conversion cannot overflow. On
// false, *out is left untouched.
bool ParseIndex(const std::string& s, size_t* out) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  *out = static_cast<size_t>(std::strtoull(s.c_str(), nullptr, 10));
  return true;
}

// Walks `rest` (after the top-level name) through a value of type `type`.
// Returns a null String value when the address leads nowhere.
Value Walk(Value v, const std::vector<std::string>& parts) {
  // Starts at 1 because the caller has already resolved parts[0] to `v`; a key with a single part
  // returns `v` as it came.
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    const Type t = v.type();
    switch (t.kind()) {
      case Type::Kind::kList:
      case Type::Kind::kSet:
      case Type::Kind::kTuple: {
        if (p == "#") {
          // A count has nothing beneath it, so "rule.#" is an address and "rule.#.port" leads
          // nowhere.
          if (i + 1 != parts.size()) return Value();
          return Value::Int(v.IsNull() || v.IsUnknown() ? 0 : static_cast<int64_t>(v.Length()));
        }
        size_t idx = 0;
        if (!ParseIndex(p, &idx)) return Value();
        // An index past the end becomes a null of the element type rather than a dead end, so the
        // walk can go on: with two rules, "rule.5.port" ends as a null of port's own type. A tuple
        // has no single element type to build that null from.
        if (v.IsNull() || v.IsUnknown() || idx >= v.Length()) {
          if (t.kind() == Type::Kind::kTuple) return Value();
          v = Value::Null(t.element());
        } else {
          v = v.Elements()[idx];
        }
        break;
      }
      case Type::Kind::kMap: {
        if (p == "%" || p == "#") {
          if (i + 1 != parts.size()) return Value();
          return Value::Int(v.IsNull() || v.IsUnknown() ? 0 : static_cast<int64_t>(v.Length()));
        }
        // A key the map lacks reads as a null of the element type, the same as in a null or
        // unknown map.
        Value next = Value::Null(t.element());
        if (!v.IsNull() && !v.IsUnknown()) {
          auto it = v.Attributes().find(p);
          if (it != v.Attributes().end()) next = it->second;
        }
        v = next;
        break;
      }
      case Type::Kind::kObject: {
        // The type decides whether the name exists. A declared attribute of a null or unknown
        // object is a typed null, while an undeclared name leads nowhere.
        auto at = t.attributes().find(p);
        if (at == t.attributes().end()) return Value();
        v = (v.IsNull() || v.IsUnknown()) ? Value::Null(at->second) : AttrOf(v, p);
        break;
      }
      default:
        return Value();
    }
  }
  return v;
}

}  // namespace

ResourceData::ResourceData(const SchemaMap& schema, Value old_state, Value current, Value config)
    : schema_(schema),
      old_(std::move(old_state)),
      current_(std::move(current)),
      config_(std::move(config)) {
  // Reads the member, since the parameter `current` has been moved from. Only a known, non-null
  // string seeds id_.
  const Value& id = AttrOf(current_, "id");
  if (id.IsKnown() && !id.IsNull() && id.type().kind() == Type::Kind::kString) {
    id_ = id.AsString();
  }
}

// Resolves a top-level name for every read of the present state: id first, then a written value,
// then current_. A null is rebuilt with the schema's type because Walk chooses its path by the
// type's kind.
Value ResourceData::Current(const std::string& top) const {
  if (top == "id") return Value::String(id_);
  auto w = written_.find(top);
  if (w != written_.end()) return w->second;
  auto s = schema_.find(top);
  if (s == schema_.end()) return Value();
  const Value& v = AttrOf(current_, top);
  if (v.IsNull()) return Value::Null(AttributeType(s->second));
  return v;
}

// The counterpart of Get for a given object: it ignores id_ and written_. An `id` the schema does
// not declare is not found here, so GetChange handles that name itself.
Value ResourceData::Lookup(const Value& object, const std::string& key) const {
  auto parts = SplitKey(key);
  auto s = schema_.find(parts[0]);
  if (s == schema_.end()) return Value();
  Value top = AttrOf(object, parts[0]);
  if (top.IsNull()) top = Value::Null(AttributeType(s->second));
  return ZeroFill(Walk(top, parts));
}

Value ResourceData::Get(const std::string& key) const {
  auto parts = SplitKey(key);
  if (!schema_.count(parts[0]) && parts[0] != "id") return Value();
  return ZeroFill(Walk(Current(parts[0]), parts));
}

// Not zero-filled, so a caller can tell an attribute left null in the configuration from one given
// as 0, false or "".
Value ResourceData::GetConfig(const std::string& key) const {
  auto parts = SplitKey(key);
  auto s = schema_.find(parts[0]);
  if (s == schema_.end()) return Value();
  Value top = AttrOf(config_, parts[0]);
  if (top.IsNull()) top = Value::Null(AttributeType(s->second));
  return Walk(top, parts);
}

// Walks the unfilled value, because zero-filling would hide an unknown. One unknown part inside a
// list or block makes the whole address unknown. An undeclared name counts as known, though
// HasValue denies it a value.
bool ResourceData::IsKnown(const std::string& key) const {
  auto parts = SplitKey(key);
  if (!schema_.count(parts[0]) && parts[0] != "id") return true;
  return Walk(Current(parts[0]), parts).IsWhollyKnown();
}

// An explicit 0, false or "" counts as a value here, whereas GetOk reports it as not set.
bool ResourceData::HasValue(const std::string& key) const {
  auto parts = SplitKey(key);
  if (!schema_.count(parts[0]) && parts[0] != "id") return false;
  const Value v = Walk(Current(parts[0]), parts);
  return !v.IsNull() && v.IsKnown();
}

std::pair<Value, bool> ResourceData::GetOk(const std::string& key) const {
  Value v = Get(key);
  // Must be computed before `v` is moved into the returned pair.
  const bool set = !IsZero(v);
  return {std::move(v), set};
}

// Does not convert: a number attribute holding 5 reads as "", not "5".
std::string ResourceData::GetString(const std::string& key) const {
  Value v = Get(key);
  return v.type().kind() == Type::Kind::kString ? v.AsString() : std::string();
}

int64_t ResourceData::GetInt(const std::string& key) const {
  Value v = Get(key);
  if (v.type().kind() != Type::Kind::kNumber) return 0;
  if (auto i = v.AsNumber().AsInt64()) return *i;
  // Out of the 64-bit range (refused by validation; reached only for values
  // that skipped it): the nearest 64-bit value, never an undefined cast.
  double d = v.AsNumber().AsDouble();
  if (std::isnan(d)) return 0;
  // The bound is 2^63, which a double holds exactly, while the largest int64_t is one less and has
  // no exact double. Hence >= here and a strict < below, where -2^63 is itself a valid result. For
  // example, 1e19 gives 9223372036854775807.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

double ResourceData::GetFloat(const std::string& key) const {
  Value v = Get(key);
  return v.type().kind() == Type::Kind::kNumber ? v.AsNumber().AsDouble() : 0.0;
}

bool ResourceData::GetBool(const std::string& key) const {
  Value v = Get(key);
  return v.type().kind() == Type::Kind::kBool && v.AsBool();
}

// Elements that are not strings are skipped, so positions in the result can differ from those in
// the attribute.
std::vector<std::string> ResourceData::GetStringList(const std::string& key) const {
  std::vector<std::string> out;
  const Value v = Get(key);
  for (const auto& e : v.Elements()) {
    if (e.type().kind() == Type::Kind::kString) out.push_back(e.AsString());
  }
  return out;
}

std::map<std::string, std::string> ResourceData::GetStringMap(const std::string& key) const {
  std::map<std::string, std::string> out;
  Value v = Get(key);
  if (v.type().kind() != Type::Kind::kMap) return out;
  for (const auto& [k, e] : v.Attributes()) {
    if (e.type().kind() == Type::Kind::kString) out.emplace(k, e.AsString());
  }
  return out;
}

// Both sides are zero-filled, so going from null to the zero value is no change. Values written
// during this call count as new.
bool ResourceData::HasChange(const std::string& key) const {
  auto [o, n] = GetChange(key);
  return !(o == n);
}

std::pair<Value, Value> ResourceData::GetChange(const std::string& key) const {
  auto parts = SplitKey(key);
  Value old_value;
  if (parts[0] == "id") {
    const Value& id = AttrOf(old_, "id");
    old_value = ZeroFill(id.IsNull() ? Value::Null(Type::String()) : id);
  } else {
    old_value = Lookup(old_, key);
  }
  return {std::move(old_value), Get(key)};
}

// Takes a top-level name only: the key is looked up unsplit, so "rule.0.port" is refused. The
// value is conformed to the attribute's type before it is stored, and a failed call leaves earlier
// writes as they were.
Error ResourceData::Set(const std::string& key, const Value& value) {
  if (key == "id") {
    if (value.type().kind() != Type::Kind::kString) {
      return Error::New("id must be a string");
    }
    // Setting a null or unknown id clears it.
    id_ = value.IsNull() || value.IsUnknown() ? "" : value.AsString();
    return Error();
  }
  auto s = schema_.find(key);
  if (s == schema_.end()) {
    return Error::New("Invalid address to set: " + Quote(key));
  }
  auto c = Conform(value, AttributeType(s->second));
  if (!c.ok()) return Error::New(key + ": " + c.error().message());
  Value v = *c;
  // Blocks are normalized one by one against the nested schema, then the collection is rebuilt in
  // its declared kind. A null stays null instead of turning into an empty collection.
  if (const Resource* nested = NestedResource(s->second); nested && !v.IsNull()) {
    std::vector<Value> elems;
    for (const auto& e : v.Elements()) elems.push_back(NormalizeBlocks(e, nested->Schema));
    v = s->second.Type == ValueType::kSet ? Value::Set(v.type().element(), std::move(elems))
                                          : Value::List(v.type().element(), std::move(elems));
  }
  written_[key] = std::move(v);
  return Error();
}

namespace {

// Builds a list even when the target is a set, leaving Conform in Set to match the attribute's
// type. An empty vector becomes an empty list, not null.
Value ValueOf(const std::vector<std::string>& value) {
  std::vector<Value> elems;
  elems.reserve(value.size());
  for (const auto& s : value) elems.push_back(Value::String(s));
  return Value::List(Type::String(), std::move(elems));
}

Value ValueOf(const std::map<std::string, std::string>& value) {
  std::map<std::string, Value> elems;
  for (const auto& [k, s] : value) elems.emplace(k, Value::String(s));
  return Value::Map(Type::String(), std::move(elems));
}

Value ValueOf(const std::vector<std::map<std::string, std::string>>& value) {
  std::vector<Value> elems;
  elems.reserve(value.size());
  for (const auto& m : value) elems.push_back(ValueOf(m));
  return Value::List(Type::Map(Type::String()), std::move(elems));
}

Error NotFinite(const std::string& key) { return Error::New(key + ": the number must be finite"); }

}  // namespace

Error ResourceData::Set(const std::string& key, const std::string& value) {
  return Set(key, Value::String(value));
}
// Without this overload a string literal would pick the bool one, as C++ prefers the
// pointer-to-bool conversion to building a std::string. A null pointer is stored as "".
Error ResourceData::Set(const std::string& key, const char* value) {
  return Set(key, Value::String(value ? value : ""));
}
Error ResourceData::Set(const std::string& key, int64_t value) {
  return Set(key, Value::Int(value));
}
// A plain int would otherwise be ambiguous between the int64_t, double and bool overloads.
Error ResourceData::Set(const std::string& key, int value) {
  return Set(key, Value::Int(static_cast<int64_t>(value)));
}
Error ResourceData::Set(const std::string& key, double value) {
  if (!std::isfinite(value)) return NotFinite(key);
  return Set(key, Value::Float(value));
}
Error ResourceData::Set(const std::string& key, bool value) {
  return Set(key, Value::Bool(value));
}
Error ResourceData::Set(const std::string& key, const std::vector<std::string>& value) {
  return Set(key, ValueOf(value));
}
Error ResourceData::Set(const std::string& key, const std::map<std::string, std::string>& value) {
  return Set(key, ValueOf(value));
}
Error ResourceData::Set(const std::string& key,
                        const std::vector<std::map<std::string, std::string>>& value) {
  return Set(key, ValueOf(value));
}

// Does not stop at a failure: if the second of three assignments is refused, the first and third
// are still stored and the second's error is returned. Later errors are dropped.
Error ResourceData::SetAll(std::initializer_list<Assignment> assignments) {
  Error first;
  for (const Assignment& a : assignments) {
    Error err = a.refused ? a.refused : Set(a.key, a.value);
    if (err && !first) first = std::move(err);
  }
  return first;
}

Assignment::Assignment(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
Assignment::Assignment(std::string k, const std::string& v)
    : key(std::move(k)), value(Value::String(v)) {}
Assignment::Assignment(std::string k, const char* v)
    : key(std::move(k)), value(Value::String(v ? v : "")) {}
Assignment::Assignment(std::string k, int64_t v) : key(std::move(k)), value(Value::Int(v)) {}
Assignment::Assignment(std::string k, int v)
    : key(std::move(k)), value(Value::Int(static_cast<int64_t>(v))) {}
Assignment::Assignment(std::string k, double v) : key(std::move(k)), value(Value::Float(v)) {
  // A constructor cannot return an Error, so it is kept in `refused`, and SetAll reports it
  // instead of calling Set. The message uses the member `key`, as `k` has been moved from.
  if (!std::isfinite(v)) refused = NotFinite(key);
}
Assignment::Assignment(std::string k, bool v) : key(std::move(k)), value(Value::Bool(v)) {}
Assignment::Assignment(std::string k, const std::vector<std::string>& v)
    : key(std::move(k)), value(ValueOf(v)) {}
Assignment::Assignment(std::string k, const std::map<std::string, std::string>& v)
    : key(std::move(k)), value(ValueOf(v)) {}
Assignment::Assignment(std::string k, const std::vector<std::map<std::string, std::string>>& v)
    : key(std::move(k)), value(ValueOf(v)) {}

}  // namespace tfsdk::schema
