// Types and values shared by the codec tests: one object type with every
// kind of attribute, nested blocks included.
#pragma once

#include "tfsdk/schema/value.h"

namespace tfsdk::schema::testing {

// Element type of the "rule" set in EverythingType. Rule() below builds its objects with this same
// function, so the two stay in step.
inline Type RuleType() {
  return Type::Object({{"port", Type::Number()}, {"proto", Type::String()}});
}

// Holds a set and a nested object, so a list of these puts a collection and an object three levels
// below the top of EverythingType.
inline Type DiskType() {
  return Type::Object(
      {{"labels", Type::Set(Type::String())}, {"meta", Type::Object({{"size", Type::Number()}})}});
}

// The three value builders below all use this type. An attribute added here but not to a builder
// comes out there as a null of its declared type, so the builders need a matching entry if the new
// kind is to be covered.
inline Type EverythingType() {
  return Type::Object({
      {"id", Type::String()},
      {"enabled", Type::Bool()},
      {"tags", Type::Map(Type::String())},
      {"ports", Type::List(Type::Number())},
      {"rule", Type::Set(RuleType())},
      {"disk", Type::List(DiskType())},
      {"extra", Type::Dynamic()},
      {"pair", Type::Tuple({Type::String(), Type::Bool()})},
  });
}

// Takes whole Values, not plain numbers and strings, so that a caller can pass an unknown port, as
// UnknownsEverywhere does.
inline Value Rule(Value port, Value proto) {
  return Value::Object(RuleType(), {{"port", std::move(port)}, {"proto", std::move(proto)}});
}

// For a null or unknown meta, callers take the type from Meta(...).type(), which matches the one
// written out in DiskType.
inline Value Disk(Value labels, Value meta) {
  return Value::Object(DiskType(), {{"labels", std::move(labels)}, {"meta", std::move(meta)}});
}

// The items are taken by value so that each string can be moved out. No items give an empty list
// of strings, not a null.
inline Value Strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (auto& s : items) values.push_back(Value::String(std::move(s)));
  return Value::List(Type::String(), std::move(values));
}

// Repeats by hand the type of the meta attribute in DiskType, so a field added to one must be
// added to the other.
inline Value Meta(Value size) {
  return Value::Object(Type::Object({{"size", Type::Number()}}), {{"size", std::move(size)}});
}

// Everything known, with numbers in all three forms and a dynamic value
// holding an object.
inline Value KnownEverything() {
  // The extra slot is declared dynamic, so the value put there brings a type of its own, which
  // EverythingType does not mention.
  const Type dyn = Type::Object({{"a", Type::List(Type::String())}, {"b", Type::Number()}});
  // The ports mix number forms on purpose: 0.5 is exact in binary, 0.1 is not, and
  // 18446744073709551616 is 2^64, one more than any 64-bit integer holds. One map key has a dot in
  // it, and the second disk pairs an empty set with a null meta.
  return Value::Object(
      EverythingType(),
      {
          {"id", Value::String("srv-1")},
          {"enabled", Value::Bool(true)},
          {"tags", Value::Map(Type::String(),
                              {{"env", Value::String("prod")}, {"a.b", Value::String("")}})},
          {"ports",
           Value::List(Type::Number(),
                       {Value::Int(22), Value::Float(0.5), Value::Num(*Number::FromText("0.1")),
                        Value::Num(*Number::FromText("18446744073709551616"))})},
          {"rule", Value::Set(RuleType(), {Rule(Value::Int(80), Value::String("tcp")),
                                           Rule(Value::Int(53), Value::String("udp"))})},
          {"disk",
           Value::List(
               DiskType(),
               {Disk(Value::Set(Type::String(), {Value::String("x"), Value::String("y")}),
                     Meta(Value::Int(10))),
                Disk(Value::Set(Type::String(), {}), Value::Null(Meta(Value::Int(0)).type()))})},
          {"extra", Value::Object(dyn, {{"a", Strings({"p", "q"})}, {"b", Value::Int(-7)}})},
          {"pair", Value::Tuple(Type::Tuple({Type::String(), Type::Bool()}),
                                {Value::String("k"), Value::Bool(false)})},
      });
}

// Unknowns at every depth: whole collections, set elements, map elements,
// nested block attributes, a whole nested object, and the dynamic slot.
inline Value UnknownsEverywhere() {
  // Only enabled has no unknown in it: it is left out and so becomes a null Bool. The two rules
  // are written alike, yet the set keeps both, because elements with unknowns are not merged; its
  // length is 2, not 1.
  return Value::Object(
      EverythingType(),
      {
          {"id", Value::Unknown(Type::String())},
          {"tags", Value::Map(Type::String(), {{"env", Value::Unknown(Type::String())}})},
          {"ports", Value::Unknown(Type::List(Type::Number()))},
          {"rule",
           Value::Set(RuleType(), {Rule(Value::Unknown(Type::Number()), Value::String("tcp")),
                                   Rule(Value::Unknown(Type::Number()), Value::String("tcp"))})},
          {"disk", Value::List(DiskType(),
                               {Disk(Value::Unknown(Type::Set(Type::String())),
                                     Value::Unknown(Meta(Value::Int(0)).type())),
                                Disk(Value::Set(Type::String(), {Value::Unknown(Type::String())}),
                                     Meta(Value::Unknown(Type::Number())))})},
          {"extra", Value::Unknown(Type::Dynamic())},
          {"pair", Value::Tuple(Type::Tuple({Type::String(), Type::Bool()}),
                                {Value::String("k"), Value::Unknown(Type::Bool())})},
      });
}

// Nulls where they may be: a typed null and a null of no type in dynamic
// slots, null collections, empty collections.
inline Value NullsEverywhere(Value extra) {
  // The attributes id, enabled, ports and pair are left out, which makes each a null of its
  // declared type. The empty tags, rule and disk are known values and do not equal nulls.
  return Value::Object(EverythingType(), {{"tags", Value::Map(Type::String(), {})},
                                          {"rule", Value::Set(RuleType(), {})},
                                          {"disk", Value::List(DiskType(), {})},
                                          {"extra", std::move(extra)}});
}

}  // namespace tfsdk::schema::testing
