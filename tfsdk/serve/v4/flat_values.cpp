// Values to and from the old protocol's shapes: raw configurations, flat
// attribute maps with unknown markers, set element keys and flat diffs
// (decoding a flat map is the schema codec's).
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tfsdk/schema/codec.h"
#include "tfsdk/serve/v4/translate.h"

namespace tfsdk::serve::v4 {

using schema::Number;
using schema::Type;
using schema::Value;
using schema::WireBlock;
using schema::WireNestedBlock;

namespace {

// Accepts a null block and finds nothing, so callers can walk below plain attributes, where no
// block schema exists, without testing first. The result points into `block`, which must outlive
// its use.
const WireNestedBlock* NestedBlock(const WireBlock* block, const std::string& name) {
  if (block == nullptr) return nullptr;
  for (const auto& b : block->block_types) {
    if (b.type_name == name) return &b;
  }
  return nullptr;
}

const schema::WireAttribute* Attribute(const WireBlock* block, const std::string& name) {
  if (block == nullptr) return nullptr;
  for (const auto& a : block->attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// ---- configuration ----

bool IsMarker(const gob::Value& v) {
  return v.kind == gob::Value::Kind::kString && v.s == kUnknownMarker;
}

std::string ShortestDouble(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

Error Mismatch(const std::string& path, const char* want) {
  return Error::New((path.empty() ? std::string("configuration") : path) + ": " + want +
                    " required");
}

// Declared ahead because Convert and ConvertObject call each other, one level deeper for each
// attribute.
Result<Value> Convert(const gob::Value& raw, const Type& type, const WireBlock* block,
                      const std::string& path, int depth);

// Walks the attributes of the type, not the entries of the map, so every attribute gets a value
// and a key the type lacks is ignored without an error. A nil `m` has no items and is handled as
// an empty map.
Result<Value> ConvertObject(const gob::Value& m, const Type& type, const WireBlock* block,
                            const std::string& path, int depth) {
  std::map<std::string, Value> attrs;
  for (const auto& [name, attr_type] : type.attributes()) {
    const gob::Value* found = nullptr;
    // Items alternate key and element. The loop does not stop at a match, so the last of several
    // equal keys wins.
    for (size_t n = 0; n + 1 < m.items.size(); n += 2) {
      if (m.items[n].Unwrapped().s == name) found = &m.items[n + 1];
    }
    const WireNestedBlock* nb = NestedBlock(block, name);
    const std::string sub = path.empty() ? name : path + "." + name;
    // A list or set block that was not written becomes an empty collection, while a plain
    // attribute or a block of another nesting becomes null. Flattening shows the difference: an
    // empty list still writes its count "0", a null writes nothing.
    if (found == nullptr || found->Unwrapped().IsNil()) {
      if (nb && nb->nesting == WireNestedBlock::Nesting::kList) {
        attrs.emplace(name, Value::List(attr_type.element(), {}));
      } else if (nb && nb->nesting == WireNestedBlock::Nesting::kSet) {
        attrs.emplace(name, Value::Set(attr_type.element(), {}));
      } else {
        attrs.emplace(name, Value::Null(attr_type));
      }
      continue;
    }
    Result<Value> v = Convert(*found, attr_type, nb ? &nb->block : nullptr, sub, depth + 1);
    if (!v) return v;
    attrs.emplace(name, std::move(*v));
  }
  return Value::Object(type, std::move(attrs));
}

Result<Value> Convert(const gob::Value& wrapped, const Type& type, const WireBlock* block,
                      const std::string& path, int depth) {
  // Bounds the recursion, and with it the stack, for deeply nested input.
  if (depth > 64) return Error::New(path + ": nested too deeply");
  const gob::Value& raw = wrapped.Unwrapped();
  using K = gob::Value::Kind;
  // Nil and the unknown marker are handled before the type is looked at, so a marker string is
  // accepted where a number, list or object is expected and gives an unknown of that type.
  if (raw.IsNil()) return Value::Null(type);
  if (IsMarker(raw)) return Value::Unknown(type);
  switch (type.kind()) {
    // A dynamic type is read as a string: scalars are turned into text, and a list or map is a
    // mismatch.
    case Type::Kind::kString:
    case Type::Kind::kDynamic:
      switch (raw.kind) {
        case K::kString: return Value::String(raw.s);
        case K::kInt: return Value::String(std::to_string(raw.i));
        case K::kUint: return Value::String(std::to_string(raw.u));
        case K::kFloat: return Value::String(ShortestDouble(raw.f));
        case K::kBool: return Value::String(raw.b ? "true" : "false");
        default: return Mismatch(path, "string");
      }
    case Type::Kind::kNumber:
      switch (raw.kind) {
        case K::kInt: return Value::Int(raw.i);
        case K::kUint: {
          // Goes through text because the upper half of the unsigned range, such as
          // 18446744073709551615, does not fit the signed 64-bit integer used for kInt.
          auto n = Number::FromText(std::to_string(raw.u));
          if (!n) return n.error();
          return Value::Num(*n);
        }
        case K::kFloat:
          // NaN and the infinities are refused here, before a number is made of them.
          if (!std::isfinite(raw.f)) return Mismatch(path, "finite number");
          return Value::Float(raw.f);
        case K::kString: {
          auto n = Number::FromText(raw.s);
          if (!n) return Error::New(path + ": a number is required, got \"" + raw.s + "\"");
          // Text that yields a 64-bit integer becomes an Int, so "5" and the integer 5 take the
          // same form; other numbers, such as "1.5", keep the parsed Number.
          if (auto i = n->AsInt64()) return Value::Int(*i);
          return Value::Num(*n);
        }
        default: return Mismatch(path, "number");
      }
    case Type::Kind::kBool:
      // Besides real bools, just the strings "true", "1", "false" and "0" and the signed integers
      // 0 and 1 are taken. "True" or 2 is a mismatch.
      if (raw.kind == K::kBool) return Value::Bool(raw.b);
      if (raw.kind == K::kString && (raw.s == "true" || raw.s == "1")) return Value::Bool(true);
      if (raw.kind == K::kString && (raw.s == "false" || raw.s == "0")) return Value::Bool(false);
      if (raw.kind == K::kInt && (raw.i == 0 || raw.i == 1)) return Value::Bool(raw.i == 1);
      return Mismatch(path, "bool");
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      if (raw.kind != K::kList) return Mismatch(path, "list");
      std::vector<Value> elements;
      for (size_t n = 0; n < raw.items.size(); ++n) {
        // Tuple elements past the declared ones are converted as dynamic, hence as strings.
        const Type& et = type.kind() == Type::Kind::kTuple
                             ? (n < type.elements().size() ? type.elements()[n] : Type::Dynamic())
                             : type.element();
        // The elements of a block list or set share one block schema, so `block` is passed on
        // unchanged. The index joins the path, and an error reads like "ingress.0.port: number
        // required".
        Result<Value> e = Convert(raw.items[n], et, block, path + "." + std::to_string(n), depth + 1);
        if (!e) return e;
        elements.push_back(std::move(*e));
      }
      if (type.kind() == Type::Kind::kList) return Value::List(type.element(), std::move(elements));
      if (type.kind() == Type::Kind::kSet) return Value::Set(type.element(), std::move(elements));
      return Value::Tuple(type, std::move(elements));
    }
    case Type::Kind::kMap: {
      // A map literal arrives as a list of maps (one per literal).
      std::vector<const gob::Value*> parts;
      if (raw.kind == K::kMap) {
        parts.push_back(&raw);
      } else if (raw.kind == K::kList) {
        for (const auto& p : raw.items) {
          const gob::Value& u = p.Unwrapped();
          // One unknown literal makes the whole map unknown, since its keys can't be known.
          if (IsMarker(u)) return Value::Unknown(type);
          if (u.kind != K::kMap) return Mismatch(path, "map");
          parts.push_back(&u);
        }
      } else {
        return Mismatch(path, "map");
      }
      std::map<std::string, Value> elements;
      for (const gob::Value* part : parts) {
        for (size_t n = 0; n + 1 < part->items.size(); n += 2) {
          const std::string& key = part->items[n].Unwrapped().s;
          Result<Value> e =
              Convert(part->items[n + 1], type.element(), block, path + "." + key, depth + 1);
          if (!e) return e;
          // Assignment lets a later literal override an earlier one: [{a=1, b=2}, {a=3}] gives
          // a=3, b=2. An empty list of literals gives an empty map, not null.
          elements[key] = std::move(*e);
        }
      }
      return Value::Map(type.element(), std::move(elements));
    }
    case Type::Kind::kObject:
      // A single block may arrive as a list: no element means null, one element is the block
      // itself, and more are an error. Unwrapping it does not count as a level of depth.
      if (raw.kind == K::kList) {
        if (raw.items.empty()) return Value::Null(type);
        if (raw.items.size() > 1) return Error::New(path + ": only one block is allowed");
        const gob::Value& only = raw.items[0].Unwrapped();
        if (IsMarker(only)) return Value::Unknown(type);
        if (only.kind != K::kMap) return Mismatch(path, "block");
        return ConvertObject(only, type, block, path, depth);
      }
      if (raw.kind != K::kMap) return Mismatch(path, "object");
      return ConvertObject(raw, type, block, path, depth);
  }
  return Mismatch(path, "value");
}

// ---- flattening ----

void Serialize(const Value& v, const WireBlock* block, bool nested, std::string* out,
               bool* unknown) {
  // Writes the text that ElementKey hashes, so a change to any token here changes the keys of set
  // elements. `unknown` is set but never cleared, which carries an unknown at any depth up to the
  // caller.
  if (v.IsUnknown()) {
    *unknown = true;
    out->append("~;");
    return;
  }
  if (v.IsNull()) {
    out->append(";");
    return;
  }
  switch (v.type().kind()) {
    case Type::Kind::kString: out->append(v.AsString()).append(";"); return;
    case Type::Kind::kNumber: out->append(v.AsNumber().Text()).append(";"); return;
    // Bools are "1" and "0" in this text, but "true" and "false" in the flat map.
    case Type::Kind::kBool: out->append(v.AsBool() ? "1;" : "0;"); return;
    case Type::Kind::kList:
    case Type::Kind::kTuple:
      out->append("(");
      for (const Value& e : v.Elements()) Serialize(e, block, true, out, unknown);
      out->append(");");
      return;
    // Each element is serialized on its own and the texts are sorted, so the order in which the
    // set holds its elements does not affect the result.
    case Type::Kind::kSet: {
      std::vector<std::string> parts;
      for (const Value& e : v.Elements()) {
        std::string s;
        Serialize(e, block, true, &s, unknown);
        parts.push_back(std::move(s));
      }
      std::sort(parts.begin(), parts.end());
      out->append("{");
      for (const auto& p : parts) out->append(p);
      out->append("};");
      return;
    }
    case Type::Kind::kMap:
      out->append("[");
      for (const auto& [k, e] : v.Attributes()) {
        out->append(k).append(":");
        Serialize(e, nullptr, true, out, unknown);
      }
      out->append("];");
      return;
    case Type::Kind::kObject:
      // The outermost object is written without brackets: {port = 80} gives "port:80;" as a set
      // element, but "<port:80;>;" when it sits inside another value.
      if (nested) out->append("<");
      for (const auto& [name, a] : v.Attributes()) {
        // Without a block no attribute is found here and none is skipped as computed. An element
        // with a computed-only value that is set therefore serializes differently with and without
        // its block.
        const schema::WireAttribute* wa = Attribute(block, name);
        if (wa && wa->computed && !wa->optional && !wa->required) continue;  // not chosen by the user
        // Unset attributes leave no trace, so they do not influence the key.
        if (a.IsNull()) continue;
        const WireNestedBlock* nb = NestedBlock(block, name);
        out->append(name).append(":");
        Serialize(a, nb ? &nb->block : nullptr, true, out, unknown);
      }
      if (nested) out->append(">;");
      return;
    case Type::Kind::kDynamic:
      out->append(";");
      return;
  }
}

// The key is the CRC-32 of the serialized element in decimal, with "~" in front when any
// serialized part is unknown. It depends on content alone: the string "a" is hashed as "a;".
std::string ElementKey(const Value& element, const WireBlock* block) {
  std::string s;
  bool unknown = false;
  Serialize(element, block, false, &s, &unknown);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
  // Appended rather than prefixed: GCC 12 at -O3 warns (falsely) about an
  // overlapping copy in inserting before the digits.
  std::string key = unknown ? "~" : "";
  key += std::to_string(static_cast<uint32_t>(crc));
  return key;
}

void FlattenValue(const Value& v, const std::string& key, const WireBlock* block, Flat* out);

// `prefix` is either empty or already ends in a dot. An object writes no entry of its own, just
// those of its attributes, so an empty one leaves nothing in the map.
void FlattenObject(const Value& v, const std::string& prefix, const WireBlock* block, Flat* out) {
  for (const auto& [name, a] : v.Attributes()) {
    const WireNestedBlock* nb = NestedBlock(block, name);
    FlattenValue(a, prefix + name, nb ? &nb->block : nullptr, out);
  }
}

void FlattenValue(const Value& v, const std::string& key, const WireBlock* block, Flat* out) {
  // Null is expressed by absence. DiffFlat relies on this: a value that turns null loses its key
  // and is reported as removed.
  if (v.IsNull()) return;
  const Type::Kind kind = v.type().kind();
  // An unknown collection has no elements to list, so the marker goes where its count would be: an
  // unknown list `ports` writes only "ports.#". Other kinds, objects included, carry the marker
  // under their own key.
  if (v.IsUnknown()) {
    if (kind == Type::Kind::kList || kind == Type::Kind::kSet || kind == Type::Kind::kTuple) {
      (*out)[key + ".#"] = std::string(kUnknownMarker);
    } else if (kind == Type::Kind::kMap) {
      (*out)[key + ".%"] = std::string(kUnknownMarker);
    } else {
      (*out)[key] = std::string(kUnknownMarker);
    }
    return;
  }
  switch (kind) {
    case Type::Kind::kString: (*out)[key] = v.AsString(); return;
    case Type::Kind::kNumber: (*out)[key] = v.AsNumber().Text(); return;
    case Type::Kind::kBool: (*out)[key] = v.AsBool() ? "true" : "false"; return;
    // [80, 443] under `ports` becomes "ports.#" = "2", "ports.0" = "80" and "ports.1" = "443". A
    // null element is counted and uses up its index but writes no entry.
    case Type::Kind::kList:
    case Type::Kind::kTuple: {
      (*out)[key + ".#"] = std::to_string(v.Elements().size());
      size_t i = 0;
      for (const Value& e : v.Elements()) {
        const std::string ek = key + "." + std::to_string(i++);
        if (e.type().kind() == Type::Kind::kObject && e.IsKnown() && !e.IsNull()) {
          FlattenObject(e, ek + ".", block, out);
        } else {
          FlattenValue(e, ek, block, out);
        }
      }
      return;
    }
    // Elements are addressed by the hash of their content instead of a position, so adding or
    // removing one leaves the keys of the others as they were.
    case Type::Kind::kSet:
      (*out)[key + ".#"] = std::to_string(v.Elements().size());
      for (const Value& e : v.Elements()) {
        const std::string ek = key + "." + ElementKey(e, block);
        if (e.type().kind() == Type::Kind::kObject && e.IsKnown() && !e.IsNull()) {
          FlattenObject(e, ek + ".", block, out);
        } else {
          FlattenValue(e, ek, block, out);
        }
      }
      return;
    // Maps put their count under "%" rather than "#". The elements get no block schema.
    case Type::Kind::kMap:
      (*out)[key + ".%"] = std::to_string(v.Attributes().size());
      for (const auto& [k, e] : v.Attributes()) FlattenValue(e, key + "." + k, nullptr, out);
      return;
    case Type::Kind::kObject:
      FlattenObject(v, key + ".", block, out);
      return;
    case Type::Kind::kDynamic:
      return;
  }
}

// Joins the steps with dots, integer element keys as their index and other steps by name, giving
// the form used in flat keys, such as "ingress.0.port".
std::string PathText(const schema::AttributePath& path) {
  std::string out;
  for (const auto& step : path) {
    if (!out.empty()) out += ".";
    out += step.kind == schema::AttributePathStep::Kind::kElementKeyInt ? std::to_string(step.index)
                                                                        : step.name;
  }
  return out;
}

}  // namespace

// Builds the object type that ConvertObject walks. Attributes and nested blocks share one name
// space, and `emplace` keeps the first entry, so an attribute wins over a block of the same name.
Type BlockType(const WireBlock& block) {
  std::map<std::string, Type> attrs;
  for (const auto& a : block.attributes) {
    auto t = Type::FromJSON(a.type_json);
    // A type that can't be parsed becomes dynamic instead of failing the whole block; Convert then
    // reads its values as strings.
    attrs.emplace(a.name, t ? *t : Type::Dynamic());
  }
  for (const auto& b : block.block_types) {
    Type inner = BlockType(b.block);
    switch (b.nesting) {
      case WireNestedBlock::Nesting::kSet: attrs.emplace(b.type_name, Type::Set(inner)); break;
      case WireNestedBlock::Nesting::kMap: attrs.emplace(b.type_name, Type::Map(inner)); break;
      case WireNestedBlock::Nesting::kSingle:
      case WireNestedBlock::Nesting::kGroup: attrs.emplace(b.type_name, inner); break;
      default: attrs.emplace(b.type_name, Type::List(inner)); break;
    }
  }
  return Type::Object(std::move(attrs));
}

// A nil configuration is accepted and gives an object with null attributes and empty list and set
// blocks, not a null object. A bare unknown marker is refused, as it is not a map.
Result<Value> ConfigValue(const gob::Value& config, const WireBlock& block) {
  const gob::Value& raw = config.Unwrapped();
  if (!raw.IsNil() && raw.kind != gob::Value::Kind::kMap) {
    return Error::New("configuration: a map is required");
  }
  return ConvertObject(raw, BlockType(block), &block, "", 0);
}

Flat Flatten(const Value& object, const WireBlock& block) {
  Flat out;
  // A null or unknown object gives an empty map, so diffing against it reports the other side's
  // keys as all added or all removed.
  if (object.IsNull() || object.IsUnknown()) return out;
  FlattenObject(object, "", &block, &out);
  return out;
}

std::string SetElementKey(const Value& element) { return ElementKey(element, nullptr); }

// Holds changed keys only. From {a: "1", b: "2"} to {a: "1", b: "3"} the result has just b, with
// old value "2" and new value "3". "id" is left out in both passes, even when it differs.
std::map<std::string, AttrDiff> DiffFlat(const Flat& prior, const Flat& planned) {
  std::map<std::string, AttrDiff> out;
  for (const auto& [k, v] : planned) {
    if (k == "id") continue;
    auto p = prior.find(k);
    AttrDiff d;
    if (p != prior.end()) d.old_value = p->second;
    // Tested before equality, so an unknown planned value always yields an entry, flagged as
    // computed and without a new value.
    if (v == kUnknownMarker) {
      d.new_computed = true;
    } else if (p == prior.end() || p->second != v) {
      d.new_value = v;
    } else {
      continue;
    }
    out.emplace(k, std::move(d));
  }
  // The second pass finds keys that only the prior state has. When a list shrinks from two
  // elements to one, its "#" entry changes in the first pass and its ".1" entry is marked removed
  // here.
  for (const auto& [k, v] : prior) {
    if (k == "id" || planned.count(k)) continue;
    AttrDiff d;
    d.old_value = v;
    d.new_removed = true;
    out.emplace(k, std::move(d));
  }
  return out;
}

// Joins path, summary and detail with ": " and leaves out empty parts together with their
// separator. With path "ingress.0.port", no summary and detail "must be positive" the text is
// "ingress.0.port: must be positive".
std::string DiagnosticText(const schema::Diagnostic& d) {
  std::string text;
  std::string path = PathText(d.attribute);
  if (!path.empty()) text = path + ": ";
  text += d.summary;
  if (!d.detail.empty()) text += (d.summary.empty() ? "" : ": ") + d.detail;
  return text;
}

}  // namespace tfsdk::serve::v4
