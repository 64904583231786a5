/*
 * Converts and combines trees of values by recursion. The recursive functions settle null, unknown
 * or fully known values first, then treat the children of a collection or object and build a new
 * value around them. Rebuild and RebuildMapped put children back under the type of the value being
 * walked, while Conform builds under the type asked for. MergeWritten hands over to FillUnknowns
 * wherever planned and written values cannot be paired.
 */
#include "tfsdk/schema/object_util.h"

#include <vector>

#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

namespace {

Error Mismatch(const Type& want, const Value& got) {
  return Error::New(std::string("a ") + KindName(want.kind()) + " is required, got a " +
                    KindName(got.type().kind()));
}

bool IsSequence(Type::Kind k) {
  return k == Type::Kind::kList || k == Type::Kind::kSet || k == Type::Kind::kTuple;
}

// Takes only the type from `like`; the contents come from `elems`. A tuple passes its whole type
// because each position has its own, a list or set just the shared element type. For other kinds
// `elems` is dropped and `like` returned, so callers must pass a sequence.
Value Rebuild(const Value& like, std::vector<Value> elems) {
  const Type& t = like.type();
  switch (t.kind()) {
    case Type::Kind::kList:
      return Value::List(t.element(), std::move(elems));
    case Type::Kind::kSet:
      return Value::Set(t.element(), std::move(elems));
    case Type::Kind::kTuple:
      return Value::Tuple(t, std::move(elems));
    default:
      return like;
  }
}

Value RebuildMapped(const Value& like, std::map<std::string, Value> attrs) {
  const Type& t = like.type();
  if (t.kind() == Type::Kind::kMap) return Value::Map(t.element(), std::move(attrs));
  return Value::Object(t, std::move(attrs));
}

bool IsMapped(Type::Kind k) {
  return k == Type::Kind::kMap || k == Type::Kind::kObject;
}

}  // namespace

// Checks run from general to specific: a dynamic target accepts the value as it is, then null and
// unknown take the target type whatever kind they had, and only then are kinds compared. A null
// string asked for as a list therefore gives a null list, not an error.
Result<Value> Conform(const Value& value, const Type& type) {
  if (type.kind() == Type::Kind::kDynamic) return value;
  if (value.IsNull()) return Value::Null(type);
  if (value.IsUnknown()) return Value::Unknown(type);
  const Type::Kind have = value.type().kind();
  switch (type.kind()) {
    case Type::Kind::kString:
    case Type::Kind::kNumber:
    case Type::Kind::kBool:
      if (have != type.kind()) return Mismatch(type, value);
      return value;
    case Type::Kind::kList:
    case Type::Kind::kSet: {
      if (!IsSequence(have)) return Mismatch(type, value);
      std::vector<Value> elems;
      for (const auto& e : value.Elements()) {
        auto c = Conform(e, type.element());
        if (!c.ok()) return c.error();
        elems.push_back(std::move(*c));
      }
      if (type.kind() == Type::Kind::kList) return Value::List(type.element(), std::move(elems));
      return Value::Set(type.element(), std::move(elems));
    }
    case Type::Kind::kTuple: {
      // The length test comes before the loop because elements are read by index: three elements
      // do not fit a tuple of two. The error still names just the two kinds.
      if (!IsSequence(have) || value.Length() != type.elements().size()) {
        return Mismatch(type, value);
      }
      std::vector<Value> elems;
      for (size_t i = 0; i < type.elements().size(); ++i) {
        auto c = Conform(value.Elements()[i], type.elements()[i]);
        if (!c.ok()) return c.error();
        elems.push_back(std::move(*c));
      }
      return Value::Tuple(type, std::move(elems));
    }
    case Type::Kind::kMap: {
      if (!IsMapped(have)) return Mismatch(type, value);
      std::map<std::string, Value> elems;
      for (const auto& [k, e] : value.Attributes()) {
        auto c = Conform(e, type.element());
        if (!c.ok()) return Error::New("element \"" + k + "\": " + c.error().message());
        elems.emplace(k, std::move(*c));
      }
      return Value::Map(type.element(), std::move(elems));
    }
    case Type::Kind::kObject: {
      if (!IsMapped(have)) return Mismatch(type, value);
      const auto& given = value.Attributes();
      // Extra names are refused before missing ones are filled: {a, b} for a type with a and c
      // fails on b, while {a} alone would give c a typed null.
      for (const auto& [k, e] : given) {
        if (!type.attributes().count(k)) return Error::New("unsupported attribute \"" + k + "\"");
      }
      std::map<std::string, Value> attrs;
      for (const auto& [k, t] : type.attributes()) {
        auto it = given.find(k);
        if (it == given.end()) {
          attrs.emplace(k, Value::Null(t));
          continue;
        }
        auto c = Conform(it->second, t);
        if (!c.ok()) return Error::New("attribute \"" + k + "\": " + c.error().message());
        attrs.emplace(k, std::move(*c));
      }
      return Value::Object(type, std::move(attrs));
    }
    case Type::Kind::kDynamic:
      break;
  }
  return value;
}

Value ZeroFill(const Value& value) {
  if (value.IsNull() || value.IsUnknown()) return ZeroValue(value.type());
  const Type::Kind k = value.type().kind();
  if (IsSequence(k)) {
    std::vector<Value> elems;
    for (const auto& e : value.Elements()) elems.push_back(ZeroFill(e));
    return Rebuild(value, std::move(elems));
  }
  if (IsMapped(k)) {
    std::map<std::string, Value> attrs;
    for (const auto& [n, e] : value.Attributes()) attrs.emplace(n, ZeroFill(e));
    return RebuildMapped(value, std::move(attrs));
  }
  return value;
}

Value NormalizeBlocks(const Value& object, const SchemaMap& schema) {
  if (object.IsNull() || object.IsUnknown() || object.type().kind() != Type::Kind::kObject) {
    return object;
  }
  std::map<std::string, Value> attrs = object.Attributes();
  for (const auto& [name, s] : schema) {
    if (!IsBlock(s)) continue;
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    // `v` refers into `attrs`, so both assignments to it->second work only because the right side
    // is built completely from `v` before it is overwritten.
    const Value& v = it->second;
    // How many elements an unknown block will have is still open, so it has to stay unknown rather
    // than become empty.
    if (v.IsUnknown()) continue;
    if (v.IsNull()) {
      it->second = ZeroValue(v.type());
      continue;
    }
    const SchemaMap& nested = NestedResource(s)->Schema;
    std::vector<Value> elems;
    for (const auto& e : v.Elements()) elems.push_back(NormalizeBlocks(e, nested));
    it->second = Rebuild(v, std::move(elems));
  }
  return Value::Object(object.type(), std::move(attrs));
}

Value FillUnknowns(const Value& value, const Value& fallback) {
  if (value.IsUnknown()) {
    // The types must be equal, not only the kinds, because the fallback takes the place of the
    // value as a whole.
    if (!fallback.IsNull() && fallback.IsWhollyKnown() && fallback.type() == value.type()) {
      return fallback;
    }
    return Value::Null(value.type());
  }
  if (value.IsNull() || value.IsWhollyKnown()) return value;
  const Type::Kind k = value.type().kind();
  const bool fb_usable = !fallback.IsNull() && !fallback.IsUnknown() && fallback.type().kind() == k;
  if (IsSequence(k)) {
    std::vector<Value> elems;
    const auto& els = value.Elements();
    for (size_t i = 0; i < els.size(); ++i) {
      // Set elements have no fixed position, so they get no fallback by index. With fallback [x,
      // y], the list [a, unknown] becomes [a, y], while the set {a, unknown} becomes {a, null}.
      const bool indexed = fb_usable && k != Type::Kind::kSet && i < fallback.Length();
      elems.push_back(
          FillUnknowns(els[i], indexed ? fallback.Elements()[i] : Value::Null(els[i].type())));
    }
    return Rebuild(value, std::move(elems));
  }
  if (IsMapped(k)) {
    std::map<std::string, Value> attrs;
    for (const auto& [n, e] : value.Attributes()) {
      Value fb = Value::Null(e.type());
      if (fb_usable) {
        auto it = fallback.Attributes().find(n);
        if (it != fallback.Attributes().end()) fb = it->second;
      }
      attrs.emplace(n, FillUnknowns(e, fb));
    }
    return RebuildMapped(value, std::move(attrs));
  }
  return value;
}

// Planned {id: unknown, name: "a"} and written {id: "7", name: "b"} give {id: "7", name: "a"}: the
// known name wins over the written one. `fallback` is used where the two sides cannot be paired.
Value MergeWritten(const Value& planned, const Value& written, const Value& fallback) {
  if (planned.IsWhollyKnown()) return planned;
  if (planned.IsUnknown()) return FillUnknowns(written, Value::Null(written.type()));
  if (written.IsNull() || written.IsUnknown()) return FillUnknowns(planned, fallback);
  const Type::Kind k = planned.type().kind();
  if (written.type().kind() != k) return FillUnknowns(planned, fallback);
  const bool fb_usable = !fallback.IsNull() && !fallback.IsUnknown() && fallback.type().kind() == k;
  if (k == Type::Kind::kObject || k == Type::Kind::kMap) {
    const auto& p = planned.Attributes();
    const auto& w = written.Attributes();
    if (k == Type::Kind::kMap) {
      // Equal size plus every planned key being present in `written` means the key sets are the
      // same; with any difference the written map is ignored.
      if (p.size() != w.size()) return FillUnknowns(planned, fallback);
      for (const auto& [n, e] : p) {
        if (!w.count(n)) return FillUnknowns(planned, fallback);
      }
    }
    std::map<std::string, Value> attrs;
    for (const auto& [n, e] : p) {
      auto wi = w.find(n);
      Value fb = Value::Null(e.type());
      if (fb_usable) {
        auto fi = fallback.Attributes().find(n);
        if (fi != fallback.Attributes().end()) fb = fi->second;
      }
      attrs.emplace(n, wi == w.end() ? FillUnknowns(e, fb) : MergeWritten(e, wi->second, fb));
    }
    return RebuildMapped(planned, std::move(attrs));
  }
  if (k == Type::Kind::kList || k == Type::Kind::kTuple) {
    if (planned.Length() != written.Length()) return FillUnknowns(planned, fallback);
    std::vector<Value> elems;
    for (size_t i = 0; i < planned.Length(); ++i) {
      const Value& pe = planned.Elements()[i];
      Value fb =
          fb_usable && i < fallback.Length() ? fallback.Elements()[i] : Value::Null(pe.type());
      elems.push_back(MergeWritten(pe, written.Elements()[i], fb));
    }
    return Rebuild(planned, std::move(elems));
  }
  if (k == Type::Kind::kSet) {
    // Elements of a partly unknown set cannot be lined up; take what was
    // written when it has as many elements as the plan.
    if (planned.Length() == written.Length()) {
      return FillUnknowns(written, Value::Null(written.type()));
    }
    return FillUnknowns(planned, fallback);
  }
  return FillUnknowns(planned, fallback);
}

Value WithAttribute(const Value& object, const std::string& name, Value v) {
  std::map<std::string, Value> attrs = object.Attributes();
  attrs[name] = std::move(v);
  return Value::Object(object.type(), std::move(attrs));
}

// The result refers into `object` or to a static null, so it must not be used after `object` is
// gone. That null is not built from the attribute's type; callers that need a typed one make it
// themselves.
const Value& AttrOf(const Value& object, const std::string& name) {
  static const Value kNull;
  if (object.IsNull() || object.IsUnknown()) return kNull;
  auto it = object.Attributes().find(name);
  return it == object.Attributes().end() ? kNull : it->second;
}

}  // namespace tfsdk::schema
