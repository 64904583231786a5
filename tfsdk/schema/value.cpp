/*
 * Implements Value as a handle to a shared, constant Rep that holds the type, the state and the
 * content. The factory functions fill a fresh Rep and then store it as const, so copying a Value
 * shares the content instead of duplicating it. Hash narrows the candidates when a set is
 * deduplicated or compared, and operator== decides; the two must therefore agree.
 */
#include "tfsdk/schema/value.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace tfsdk::schema {

namespace {
enum class State { kNull, kUnknown, kKnown };
}  // namespace

// Only the field matching the type's kind is filled; the others stay empty or zero, which is what
// an accessor of the wrong kind returns.
struct Value::Rep {
  Type type;
  State state = State::kNull;
  // Computed once at construction, so asking does not walk the tree. Null counts as wholly known.
  bool wholly_known = true;
  std::string str;
  Number num;
  bool boolean = false;
  std::vector<Value> elements;              // list, set, tuple
  std::map<std::string, Value> attributes;  // object, map
};

namespace {

// The instance is never deleted, so references to it stay valid even while other statics are
// destroyed at exit.
template <typename T>
const T& Empty() {
  static const T* empty = new T();
  return *empty;
}

size_t Combine(size_t seed, size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

Value::Value(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

// Default values share one Rep, so creating one allocates no new Rep after the first call and two
// of them compare equal by pointer.
Value::Value() {
  static const std::shared_ptr<const Rep>* null_string = new auto(std::make_shared<const Rep>());
  rep_ = *null_string;
}

namespace {

// A template so that member functions can instantiate it with the private
// Rep type.
template <typename Rep>
std::shared_ptr<Rep> NewRep(Type type, State state) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = state;
  rep->wholly_known = state != State::kUnknown;
  return rep;
}

bool AllWhollyKnown(const std::vector<Value>& values) {
  for (const Value& v : values) {
    if (!v.IsWhollyKnown()) return false;
  }
  return true;
}

bool AllWhollyKnown(const std::map<std::string, Value>& values) {
  for (const auto& [k, v] : values) {
    if (!v.IsWhollyKnown()) return false;
  }
  return true;
}

// Hash consistent with operator==: numbers hash by their exact decimal text
// and sets by an order-independent sum.
size_t Hash(const Value& v) {
  // Only the kind goes in, not the element types, so values of different types may collide;
  // operator== tells them apart.
  size_t h = std::hash<int>()(static_cast<int>(v.type().kind()));
  if (v.IsUnknown()) return Combine(h, 1);
  if (v.IsNull()) return Combine(h, 2);
  switch (v.type().kind()) {
    case Type::Kind::kString:
      return Combine(h, std::hash<std::string>()(v.AsString()));
    case Type::Kind::kNumber:
      // Int(1) and Float(1.0) are equal and both have the text "1", so they hash alike here.
      return Combine(h, std::hash<std::string>()(v.AsNumber().Text()));
    case Type::Kind::kBool:
      return Combine(h, v.AsBool() ? 3 : 4);
    case Type::Kind::kSet: {
      size_t sum = 0;
      // Unsigned addition wraps and ignores order, so {a, b} and {b, a} give the same sum.
      for (const Value& e : v.Elements()) sum += Hash(e);
      return Combine(h, sum);
    }
    case Type::Kind::kList:
    case Type::Kind::kTuple:
      for (const Value& e : v.Elements()) h = Combine(h, Hash(e));
      return h;
    case Type::Kind::kMap:
    case Type::Kind::kObject:
      for (const auto& [k, e] : v.Attributes()) {
        h = Combine(Combine(h, std::hash<std::string>()(k)), Hash(e));
      }
      return h;
    case Type::Kind::kDynamic:
      return h;
  }
  return h;
}

// Set equality: every element of `a` pairs with a distinct equal element of
// `b`. Elements that are not wholly known may repeat, so this is a multiset
// match rather than a membership test.
bool SameSetElements(const std::vector<Value>& a, const std::vector<Value>& b) {
  // With equal sizes, pairing every element of a with its own partner in b leaves none of b over,
  // so one direction is enough.
  if (a.size() != b.size()) return false;
  std::unordered_multimap<size_t, size_t> by_hash;
  for (size_t i = 0; i < b.size(); ++i) by_hash.emplace(Hash(b[i]), i);
  std::vector<bool> used(b.size(), false);
  for (const Value& x : a) {
    auto [first, last] = by_hash.equal_range(Hash(x));
    bool matched = false;
    for (auto it = first; it != last; ++it) {
      // Without the used mark, two equal unknowns in a could both pair with one in b: {u, u} would
      // match {u, x}.
      if (!used[it->second] && b[it->second] == x) {
        used[it->second] = true;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace

Value Value::Null(Type type) {
  return Value(NewRep<Rep>(std::move(type), State::kNull));
}

Value Value::Unknown(Type type) {
  return Value(NewRep<Rep>(std::move(type), State::kUnknown));
}

Value Value::String(std::string s) {
  auto rep = NewRep<Rep>(Type::String(), State::kKnown);
  rep->str = std::move(s);
  return Value(std::move(rep));
}

Value Value::Num(Number n) {
  auto rep = NewRep<Rep>(Type::Number(), State::kKnown);
  rep->num = std::move(n);
  return Value(std::move(rep));
}

Value Value::Int(int64_t i) {
  return Num(Number::FromInt(i));
}

Value Value::Float(double d) {
  return Num(Number::FromDouble(d));
}

Value Value::Bool(bool b) {
  auto rep = NewRep<Rep>(Type::Bool(), State::kKnown);
  rep->boolean = b;
  return Value(std::move(rep));
}

Value Value::List(Type element, std::vector<Value> elements) {
  auto rep = NewRep<Rep>(Type::List(std::move(element)), State::kKnown);
  // Must come before the move below, which takes the elements out of the vector.
  rep->wholly_known = AllWhollyKnown(elements);
  rep->elements = std::move(elements);
  return Value(std::move(rep));
}

Value Value::Set(Type element, std::vector<Value> elements) {
  auto rep = NewRep<Rep>(Type::Set(std::move(element)), State::kKnown);
  // Keep the first appearance of each wholly known value, in input order.
  // Values with unknowns inside are never merged: they may turn out to be
  // different once known, so each one stays a separate element.
  std::unordered_multimap<size_t, size_t> seen;
  for (Value& e : elements) {
    if (e.IsWhollyKnown()) {
      const size_t h = Hash(e);
      auto [first, last] = seen.equal_range(h);
      bool duplicate = false;
      for (auto it = first; it != last && !duplicate; ++it) {
        // Equal hashes do not prove equality, so each candidate is compared. For inputs 1, 2, 1
        // the third finds index 0 and is dropped. Stored indexes stay right because rep->elements
        // only grows.
        duplicate = rep->elements[it->second] == e;
      }
      if (duplicate) continue;
      seen.emplace(h, rep->elements.size());
    }
    rep->elements.push_back(std::move(e));
  }
  rep->wholly_known = AllWhollyKnown(rep->elements);
  return Value(std::move(rep));
}

Value Value::Map(Type element, std::map<std::string, Value> elements) {
  auto rep = NewRep<Rep>(Type::Map(std::move(element)), State::kKnown);
  rep->wholly_known = AllWhollyKnown(elements);
  rep->attributes = std::move(elements);
  return Value(std::move(rep));
}

Value Value::Object(const Type& type, std::map<std::string, Value> attrs) {
  // Any type that is not an object is replaced by an object type without attributes, so all of
  // attrs is then dropped.
  auto rep =
      NewRep<Rep>(type.kind() == Type::Kind::kObject ? type : Type::Object({}), State::kKnown);
  // Exactly the type's attributes: missing ones are null, others dropped.
  // Both maps are sorted by name, so one walk pairs them; when they hold the
  // same names (the usual case) the map is taken as it is.
  const std::map<std::string, Type>& types = rep->type.attributes();
  // The size test must come first: std::equal reads as many entries from attrs as types has.
  const bool same_names =
      types.size() == attrs.size() &&
      std::equal(types.begin(), types.end(), attrs.begin(),
                 [](const auto& t, const auto& a) { return t.first == a.first; });
  if (same_names) {
    rep->attributes = std::move(attrs);
  } else {
    auto it = attrs.begin();
    // With type attributes a, c and given b, c: a stops at b and becomes null, then b is skipped
    // and c is taken. Names ascend, so the end is the right hint for each insertion.
    for (const auto& [name, attr_type] : types) {
      while (it != attrs.end() && it->first < name) ++it;
      const bool given = it != attrs.end() && it->first == name;
      rep->attributes.emplace_hint(rep->attributes.end(), name,
                                   given ? std::move(it->second) : Null(attr_type));
    }
  }
  rep->wholly_known = AllWhollyKnown(rep->attributes);
  return Value(std::move(rep));
}

Value Value::Tuple(Type type, std::vector<Value> elements) {
  if (type.kind() != Type::Kind::kTuple) {
    std::vector<Type> types;
    for (const Value& e : elements) types.push_back(e.type());
    type = Type::Tuple(std::move(types));
  }
  auto rep = NewRep<Rep>(std::move(type), State::kKnown);
  // Exactly one element per element type: pad with nulls, drop extras.
  const std::vector<Type>& types = rep->type.elements();
  // The min makes this a pure truncation; padding is left to the loop, because resize would add
  // null strings rather than nulls of the element's type.
  elements.resize(std::min(elements.size(), types.size()));
  for (size_t i = elements.size(); i < types.size(); ++i) elements.push_back(Null(types[i]));
  rep->wholly_known = AllWhollyKnown(elements);
  rep->elements = std::move(elements);
  return Value(std::move(rep));
}

const Type& Value::type() const {
  return rep_->type;
}
bool Value::IsNull() const {
  return rep_->state == State::kNull;
}
bool Value::IsUnknown() const {
  return rep_->state == State::kUnknown;
}
bool Value::IsWhollyKnown() const {
  return rep_->wholly_known;
}

const std::string& Value::AsString() const {
  return rep_->str;
}
const Number& Value::AsNumber() const {
  return rep_->num;
}
bool Value::AsBool() const {
  return rep_->boolean;
}
const std::vector<Value>& Value::Elements() const {
  return rep_->elements;
}
const std::map<std::string, Value>& Value::Attributes() const {
  return rep_->attributes;
}

// The returned reference points into the shared Rep, so it lasts as long as some Value holds that
// Rep; the fallback for a missing name lives for the whole program.
const Value& Value::Get(std::string_view name) const {
  auto it = rep_->attributes.find(std::string(name));
  if (it != rep_->attributes.end()) return it->second;
  return Empty<Value>();
}

// An object gives 0 whatever its attributes. Null and unknown collections give 0 too, as their Rep
// was never filled.
size_t Value::Length() const {
  switch (rep_->type.kind()) {
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple:
      return rep_->elements.size();
    case Type::Kind::kMap:
      return rep_->attributes.size();
    default:
      return 0;
  }
}

bool Value::operator==(const Value& other) const {
  if (rep_ == other.rep_) return true;
  if (rep_->state != other.rep_->state || !(rep_->type == other.rep_->type)) return false;
  // Nulls and unknowns have no content, so state and type settle them.
  if (rep_->state != State::kKnown) return true;
  switch (rep_->type.kind()) {
    case Type::Kind::kString:
      return rep_->str == other.rep_->str;
    case Type::Kind::kNumber:
      return rep_->num == other.rep_->num;
    case Type::Kind::kBool:
      return rep_->boolean == other.rep_->boolean;
    case Type::Kind::kSet:
      return SameSetElements(rep_->elements, other.rep_->elements);
    case Type::Kind::kList:
    case Type::Kind::kTuple:
      return rep_->elements == other.rep_->elements;
    case Type::Kind::kMap:
    case Type::Kind::kObject:
      return rep_->attributes == other.rep_->attributes;
    case Type::Kind::kDynamic:
      return true;
  }
  return false;
}

}  // namespace tfsdk::schema
