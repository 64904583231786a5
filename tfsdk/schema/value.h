// Values of the host's type system: types, numbers and values (null, unknown
// or known), with structural equality and set semantics. The codecs
// (msgpack, JSON state, flat-map) are declared in codec.h.
//
// Thread safety: Type, Number and Value are immutable after construction
// (shared internals); any number of threads may read them at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::schema {

class Type {
 public:
  enum class Kind { kString, kNumber, kBool, kList, kSet, kMap, kObject, kTuple, kDynamic };

  static Type String();
  static Type Number();
  static Type Bool();
  static Type Dynamic();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Object(std::map<std::string, Type> attributes);
  static Type Tuple(std::vector<Type> elements);

  Type();  // String
  Kind kind() const;
  bool IsPrimitive() const;   // string, number, bool
  bool IsCollection() const;  // list, set, map
  const Type& element() const;                            // list, set, map
  const std::map<std::string, Type>& attributes() const;  // object (sorted by name)
  const std::vector<Type>& elements() const;              // tuple

  // The type's JSON form as the host writes it: "string", ["list","string"],
  // ["object",{"a":"number"}] (no spaces, object keys sorted).
  std::string ToJSON() const;
  static Result<Type> FromJSON(std::string_view json);

  bool operator==(const Type& other) const;

 private:
  struct Rep;
  explicit Type(std::shared_ptr<const Rep> rep);
  std::shared_ptr<const Rep> rep_;
};

// The kind's name in messages: "string", "list", "dynamic value", ...
const char* KindName(Type::Kind kind);

// An exact decimal number. It remembers the form it arrived in (64-bit
// integer, 64-bit float, or decimal text) so that a value passed through
// unchanged is written back exactly as received.
class Number {
 public:
  Number();  // 0
  static Number FromInt(int64_t value);
  static Number FromDouble(double value);  // finite or infinite
  // Decimal text: optional sign, digits, optional fraction and exponent.
  // The result has form kText and keeps the canonical plain text ("1.50e1"
  // becomes "15"). Numbers whose magnitude is beyond the float64 range are
  // refused ("number out of range"): JSON state could not hold them.
  static Result<Number> FromText(std::string_view text);

  // The value as a 64-bit integer when it is integral and in range.
  std::optional<int64_t> AsInt64() const;
  double AsDouble() const;
  bool IsInteger() const;
  // Exact plain decimal text, no exponent ("1", "0.1", "100000000000000000000").
  // A float64 prints as the shortest text that reads back as the same double
  // (0.1 is "0.1"; an integral one prints exactly); infinities print as
  // "+Inf"/"-Inf", which no codec other than msgpack can carry.
  std::string Text() const;

  enum class Form { kInt, kDouble, kText };
  Form form() const { return form_; }

  // Numeric equality on the decimal value of Text() (1 == 1.0 == "1", and
  // float64 0.1 == "0.1", as the host compares numbers).
  bool operator==(const Number& other) const;

 private:
  Form form_ = Form::kInt;
  int64_t int_ = 0;
  double double_ = 0;
  std::string text_;  // normalised decimal for kText
};

class Value {
 public:
  Value();  // null of type String
  static Value Null(Type type);
  static Value Unknown(Type type);
  static Value String(std::string s);
  static Value Num(Number n);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value Bool(bool b);
  static Value List(Type element, std::vector<Value> elements);
  // Duplicates (by equality) are removed; element order is not significant.
  // The elements keep the order of their first appearance, so a set passed
  // through is written back in the order received. Elements that are not
  // wholly known are never merged (they may differ once known).
  static Value Set(Type element, std::vector<Value> elements);
  static Value Map(Type element, std::map<std::string, Value> elements);
  // An object of `type`; attributes missing from `attrs` are null, and
  // entries of `attrs` that are not attributes of `type` are dropped.
  static Value Object(const Type& type, std::map<std::string, Value> attrs);
  // `type` is the tuple type; elements beyond it are dropped, missing ones
  // are null. Without a tuple type, the elements' own types make one.
  static Value Tuple(Type type, std::vector<Value> elements);

  const Type& type() const;
  bool IsNull() const;
  bool IsUnknown() const;
  bool IsKnown() const { return !IsUnknown(); }
  // Known all the way down (no unknown at any depth).
  bool IsWhollyKnown() const;

  // Accessors for known, non-null values of the matching kind. Calling one
  // on another kind returns an empty/zero value; it never throws.
  const std::string& AsString() const;
  const Number& AsNumber() const;
  bool AsBool() const;
  const std::vector<Value>& Elements() const;              // list, set, tuple
  const std::map<std::string, Value>& Attributes() const;  // object, map
  // An object's attribute or a map's element; a null String value when absent.
  const Value& Get(std::string_view name) const;
  size_t Length() const;  // elements of a list, set, map or tuple

  // Structural equality: same type, same nullness/unknownness, equal content;
  // sets compare as sets. Two unknowns of the same type are equal here.
  //
  // A known value always has a concrete type; Type::Dynamic() only appears
  // as the type of a null or unknown value, or as an element/attribute type
  // of a container, whose values then carry their own types.
  bool operator==(const Value& other) const;

 private:
  struct Rep;
  explicit Value(std::shared_ptr<const Rep> rep);
  std::shared_ptr<const Rep> rep_;
};

}  // namespace tfsdk::schema
