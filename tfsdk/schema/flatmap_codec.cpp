// Decoding of the flat form of values: every value a string under a dotted
// key ("tags.%", "disk.#", "disk.0.size", "ports.1234"), as old stored state
// holds them and as the old protocol plans them.
#include <charconv>
#include <set>
#include <vector>

#include "tfsdk/schema/codec.h"

namespace tfsdk::schema {
namespace {

using Flat = std::map<std::string, std::string>;

class FlatmapDecoder {
 public:
  FlatmapDecoder(const Flat& flat, FlatmapSource source)
      : flat_(flat), unknowns_allowed_(source == FlatmapSource::kPlannedObject) {}

  // `key` is the value's own key ("disk.0"); an object's attributes sit
  // under key + ".".
  Result<Value> Decode(const std::string& key, const Type& type) {
    switch (type.kind()) {
      case Type::Kind::kString:
      case Type::Kind::kNumber:
      case Type::Kind::kBool:
      case Type::Kind::kDynamic:
        return DecodePrimitive(key, type);
      case Type::Kind::kList:
      case Type::Kind::kTuple:
        return DecodeList(key, type);
      case Type::Kind::kSet:
        return DecodeSet(key, type);
      case Type::Kind::kMap:
        return DecodeMap(key, type);
      case Type::Kind::kObject:
        if (MarksUnknownObject(key)) return Value::Unknown(type);
        if (!HasKeysUnder(key + ".")) return Value::Null(type);
        return DecodeObject(key + ".", type);
    }
    return Value::Null(type);
  }

  // `prefix` is the object's key + "." ("" for the root object).
  Result<Value> DecodeObject(const std::string& prefix, const Type& type) {
    std::map<std::string, Value> attrs;
    for (const auto& [name, attr_type] : type.attributes()) {
      Result<Value> a = Decode(prefix + name, attr_type);
      if (!a) return a;
      attrs.emplace(name, std::move(*a));
    }
    return Value::Object(type, std::move(attrs));
  }

 private:
  const std::string* Find(const std::string& key) const {
    auto it = flat_.find(key);
    return it == flat_.end() ? nullptr : &it->second;
  }

  bool HasKeysUnder(const std::string& prefix) const {
    auto it = flat_.lower_bound(prefix);
    return it != flat_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }

  // Stored state only ever marked primitives and counts, so there the
  // marker under an object's own key means nothing.
  bool MarksUnknownObject(const std::string& key) const {
    const std::string* raw = Find(key);
    return unknowns_allowed_ && raw && *raw == kFlatmapUnknownMarker;
  }

  Error Fail(const std::string& key, const std::string& message) const {
    return Error::New(std::string(unknowns_allowed_ ? "" : "stored state ") + "\"" + key +
                      "\": " + message);
  }

  Result<Value> DecodePrimitive(const std::string& key, const Type& type) {
    const std::string* raw = Find(key);
    if (!raw) return Value::Null(type);
    if (*raw == kFlatmapUnknownMarker) {
      if (unknowns_allowed_) return Value::Unknown(type);
      return Fail(key, "holds an unknown value");
    }
    switch (type.kind()) {
      case Type::Kind::kNumber: {
        Result<Number> n = Number::FromText(*raw);
        if (!n) return Fail(key, n.error().message());
        if (std::optional<int64_t> i = n->AsInt64()) return Value::Int(*i);
        return Value::Num(*n);
      }
      case Type::Kind::kBool:
        if (*raw == "true" || *raw == "1") return Value::Bool(true);
        if (*raw == "false" || *raw == "0") return Value::Bool(false);
        return Fail(key, "bool required, got \"" + *raw + "\"");
      default:
        return Value::String(*raw);  // a dynamic value can only have been a string here
    }
  }

  // The element count under key + suffix ("#" or "%").
  struct Count {
    bool present = false;
    bool unknown = false;
    size_t n = 0;
  };
  Result<Count> CountOf(const std::string& key, const char* suffix) const {
    const std::string count_key = key + "." + suffix;
    const std::string* raw = Find(count_key);
    if (!raw) return Count{};
    if (*raw == kFlatmapUnknownMarker) {
      if (unknowns_allowed_) return Count{.present = true, .unknown = true};
      return Fail(count_key, "holds an unknown value");
    }
    size_t n = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), n);
    // A count can never exceed the entries there are; checking it first
    // keeps a bogus count from sizing anything.
    if (ec != std::errc() || end != raw->data() + raw->size() || n > flat_.size()) {
      return Fail(count_key, "invalid count \"" + *raw + "\"");
    }
    return Count{.present = true, .n = n};
  }

  Result<Value> DecodeList(const std::string& key, const Type& type) {
    Result<Count> count = CountOf(key, "#");
    if (!count) return count.error();
    if (!count->present) return Value::Null(type);
    if (count->unknown) return Value::Unknown(type);
    const bool tuple = type.kind() == Type::Kind::kTuple;
    const size_t n = tuple ? type.elements().size() : count->n;
    std::vector<Value> elements;
    for (size_t i = 0; i < n; ++i) {
      Result<Value> e =
          DecodeElement(key + "." + std::to_string(i), tuple ? type.elements()[i] : type.element());
      if (!e) return e;
      elements.push_back(std::move(*e));
    }
    if (tuple) return Value::Tuple(type, std::move(elements));
    return Value::List(type.element(), std::move(elements));
  }

  // Elements of collections always exist once counted; an element object
  // with no keys of its own is an object of nulls rather than null.
  Result<Value> DecodeElement(const std::string& key, const Type& type) {
    if (type.kind() != Type::Kind::kObject) return Decode(key, type);
    if (MarksUnknownObject(key)) return Value::Unknown(type);
    return DecodeObject(key + ".", type);
  }

  // The distinct next path segments under prefix, skipping the count keys.
  // Stored state has always taken them in sorted order, the old protocol's
  // plans in the order their keys come; the two differ only for segments
  // followed by a character that sorts before the dot.
  std::vector<std::string> ChildKeys(const std::string& prefix, bool whole_rest) const {
    std::set<std::string> seen;
    std::vector<std::string> in_key_order;
    for (auto it = flat_.lower_bound(prefix);
         it != flat_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      std::string rest = it->first.substr(prefix.size());
      if (rest == "#" || rest == "%") continue;
      if (!whole_rest) rest = rest.substr(0, rest.find('.'));
      if (seen.insert(rest).second) in_key_order.push_back(std::move(rest));
    }
    if (!unknowns_allowed_) return {seen.begin(), seen.end()};
    return in_key_order;
  }

  // Set elements sit under hash keys of the old SDK; the hashes themselves
  // mean nothing to us, only the grouping does.
  Result<Value> DecodeSet(const std::string& key, const Type& type) {
    Result<Count> count = CountOf(key, "#");
    if (!count) return count.error();
    if (!count->present) return Value::Null(type);
    if (count->unknown) return Value::Unknown(type);
    std::vector<Value> elements;
    if (count->n > 0) {
      for (const std::string& child : ChildKeys(key + ".", false)) {
        Result<Value> e = DecodeElement(key + "." + child, type.element());
        if (!e) return e;
        elements.push_back(std::move(*e));
      }
    }
    return Value::Set(type.element(), std::move(elements));
  }

  // Keys of a map of primitives may contain dots themselves, so the whole
  // rest of the key is the map key; for nested values it is the next segment.
  Result<Value> DecodeMap(const std::string& key, const Type& type) {
    Result<Count> count = CountOf(key, "%");
    if (!count) return count.error();
    if (!count->present) return Value::Null(type);
    if (count->unknown) return Value::Unknown(type);
    std::map<std::string, Value> elements;
    if (count->n > 0) {
      const bool primitive = type.element().IsPrimitive();
      for (const std::string& child : ChildKeys(key + ".", primitive)) {
        Result<Value> e = DecodeElement(key + "." + child, type.element());
        if (!e) return e;
        elements.emplace(child, std::move(*e));
      }
    }
    return Value::Map(type.element(), std::move(elements));
  }

  const Flat& flat_;
  const bool unknowns_allowed_;
};

}  // namespace

Result<Value> DecodeFlatmap(const std::map<std::string, std::string>& flat, const Type& type,
                            FlatmapSource source) {
  if (type.kind() != Type::Kind::kObject) {
    return Error::New(source == FlatmapSource::kStoredState ? "stored state must be an object"
                                                            : "an object type is required");
  }
  try {
    return FlatmapDecoder(flat, source).DecodeObject("", type);
  } catch (const std::exception& ex) {
    return Error::New(std::string("flat-map decoding failed: ") + ex.what());
  }
}

}  // namespace tfsdk::schema
