/*
 * Checks how a flat map of dotted string keys is decoded into a typed object value, and how the
 * two sources of such maps, stored state and planned objects, differ. Most tests decode against
 * one shared object type with an attribute for each shape of interest, so a test supplies only the
 * keys it cares about and the other attributes stay absent. Later tests decode the same map twice,
 * once per source, and compare values, error texts or element order. Leaving out the source
 * argument means stored state.
 */
#include <gtest/gtest.h>

#include "tfsdk/schema/codec.h"

namespace tfsdk::schema {
namespace {

Type RuleType() {
  return Type::Object({{"port", Type::Number()}, {"proto", Type::String()}});
}
// A list inside an object inside a list, so paths have to nest: the first label of the first disk
// is under "disk.0.labels.0", and its count under "disk.0.labels.#".
Type DiskType() {
  return Type::Object({{"labels", Type::List(Type::String())}, {"size", Type::Number()}});
}

// Changing an attribute here affects the tests below, which name attributes by key. "none" and
// "empty" share a type on purpose: one never gets a key, the other gets a count of 0, which keeps
// a null list apart from an empty one.
Type StateType() {
  return Type::Object({
      {"id", Type::String()},
      {"count", Type::Number()},
      {"ratio", Type::Number()},
      {"enabled", Type::Bool()},
      {"tags", Type::Map(Type::String())},
      {"ports", Type::List(Type::Number())},
      {"names", Type::Set(Type::String())},
      {"rule", Type::Set(RuleType())},
      {"disk", Type::List(DiskType())},
      {"none", Type::List(Type::String())},
      {"empty", Type::List(Type::String())},
      {"unset", Type::String()},
      {"single", Type::Object({{"size", Type::Number()}})},
  });
}

// Lists and sets carry their size under "#", maps under "%". A map key is all that follows the
// map's own prefix, so "tags.a.b" yields the key "a.b" and not a nested level. Keys the type does
// not know, such as "dropped" and "old.#", are ignored without an error.
TEST(FlatmapTest, DecodesEveryConstruct) {
  const std::map<std::string, std::string> flat = {
      {"id", "i-1"},
      {"count", "3"},
      {"ratio", "0.1"},
      {"enabled", "true"},
      {"tags.%", "2"},
      {"tags.env", "prod"},
      {"tags.a.b", "dotted"},
      {"ports.#", "2"},
      {"ports.0", "22"},
      {"ports.1", "80"},
      {"names.#", "2"},
      {"names.1234", "a"},
      {"names.5678", "b"},
      {"rule.#", "2"},
      {"rule.111.port", "80"},
      {"rule.111.proto", "tcp"},
      {"rule.222.port", "53"},
      {"rule.222.proto", "udp"},
      {"disk.#", "1"},
      {"disk.0.size", "10"},
      {"disk.0.labels.#", "1"},
      {"disk.0.labels.0", "fast"},
      {"empty.#", "0"},
      {"dropped", "not in the type"},
      {"old.#", "1"},
      {"old.0", "x"},
  };
  Result<Value> v = DecodeFlatmap(flat, StateType());
  ASSERT_TRUE(v.ok()) << v.error().message();
  auto rule = [](int64_t port, const char* proto) {
    return Value::Object(RuleType(), {{"port", Value::Int(port)}, {"proto", Value::String(proto)}});
  };
  // Both sets are listed in the reverse of their key order (rule 111 has port 80, yet 53 stands
  // first), so equality must not depend on the order of set elements. "unset" and "single" are
  // left out, so an omitted attribute has to equal one decoded from no keys.
  const Value want = Value::Object(
      StateType(),
      {
          {"id", Value::String("i-1")},
          {"count", Value::Int(3)},
          {"ratio", Value::Num(*Number::FromText("0.1"))},
          {"enabled", Value::Bool(true)},
          {"tags", Value::Map(Type::String(),
                              {{"env", Value::String("prod")}, {"a.b", Value::String("dotted")}})},
          {"ports", Value::List(Type::Number(), {Value::Int(22), Value::Int(80)})},
          {"names", Value::Set(Type::String(), {Value::String("b"), Value::String("a")})},
          {"rule", Value::Set(RuleType(), {rule(53, "udp"), rule(80, "tcp")})},
          {"disk",
           Value::List(DiskType(),
                       {Value::Object(
                           DiskType(),
                           {{"size", Value::Int(10)},
                            {"labels", Value::List(Type::String(), {Value::String("fast")})}})})},
          {"none", Value::Null(Type::List(Type::String()))},
          {"empty", Value::List(Type::String(), {})},
      });
  EXPECT_EQ(*v, want);
  EXPECT_EQ(v->AsNumber().Text(), "0");  // not a number: the accessor stays harmless
  EXPECT_TRUE(v->Get("single").IsNull());
}

// An object has no count key: a single key below its prefix makes it present, while with none it
// is null, as the test above expects.
TEST(FlatmapTest, ANestedObjectIsPresentWhenItHasKeys) {
  Result<Value> v = DecodeFlatmap({{"single.size", "5"}}, StateType());
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->Get("single").Get("size"), Value::Int(5));
}

TEST(FlatmapTest, BadStateIsAClearError) {
  // Spelled out instead of taken from the constant, so that a change to the marker's text shows up
  // here.
  const std::string unknown = "74D93920-ED26-11E3-AC10-0800200C9A66";
  // Each error is a fragment looked for anywhere in the message. The count 99999999999 is well
  // formed but above 2147483647, the largest 32-bit signed value, and must be refused, not
  // wrapped.
  const struct {
    std::map<std::string, std::string> flat;
    const char* error;
  } cases[] = {
      {{{"id", unknown}}, "stored state \"id\": holds an unknown value"},
      {{{"ports.#", unknown}}, "stored state \"ports.#\": holds an unknown value"},
      {{{"rule.#", "1"}, {"rule.9.port", unknown}}, "\"rule.9.port\": holds an unknown value"},
      {{{"enabled", "yes"}}, "bool required"},
      {{{"count", "three"}}, "invalid number \"three\""},
      {{{"ports.#", "abc"}}, "invalid count \"abc\""},
      {{{"ports.#", "-1"}}, "invalid count"},
      {{{"ports.#", "99999999999"}}, "invalid count"},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeFlatmap(c.flat, StateType());
    ASSERT_FALSE(v.ok()) << c.error;
    EXPECT_NE(v.error().message().find(c.error), std::string::npos) << v.error().message();
  }
  // The top-level type must be an object, even when there are no keys to decode.
  EXPECT_FALSE(DecodeFlatmap({}, Type::String()).ok());
}

// A planned object of the old protocol holds the marker wherever a value is
// not known yet; stored state never can. Both read the same keys alike
// otherwise, errors included but for naming the stored state.
TEST(FlatmapTest, PlannedObjectsHoldUnknownsWhereStoredStateCannot) {
  const std::string unknown(kFlatmapUnknownMarker);
  const Type rule = RuleType();
  const struct {
    std::map<std::string, std::string> flat;
    const char* attribute;
    Value planned;
    const char* stored_error;  // nullptr: stored state reads it too, as `stored`
    Value stored;
  } cases[] = {
      {{{"id", unknown}}, "id", Value::Unknown(Type::String()), "holds an unknown value", {}},
      {{{"ports.#", unknown}},
       "ports",
       Value::Unknown(Type::List(Type::Number())),
       "holds an unknown value",
       {}},
      {{{"tags.%", unknown}},
       "tags",
       Value::Unknown(Type::Map(Type::String())),
       "holds an unknown value",
       {}},
      // Stored state never marked an object itself, so there the key means nothing.
      {{{"single", unknown}},
       "single",
       Value::Unknown(Type::Object({{"size", Type::Number()}})),
       nullptr,
       Value::Null(Type::Object({{"size", Type::Number()}}))},
      {{{"rule.#", "1"}, {"rule.9", unknown}},
       "rule",
       Value::Set(rule, {Value::Unknown(rule)}),
       nullptr,
       Value::Set(rule, {Value::Object(rule, {{"port", Value::Null(Type::Number())},
                                              {"proto", Value::Null(Type::String())}})})},
  };
  // Only the attribute under test is compared. Rows with a stored_error leave `stored` empty, and
  // it is never read for them.
  for (const auto& c : cases) {
    Result<Value> planned = DecodeFlatmap(c.flat, StateType(), FlatmapSource::kPlannedObject);
    ASSERT_TRUE(planned.ok()) << c.attribute << ": " << planned.error().message();
    EXPECT_EQ(planned->Get(c.attribute), c.planned) << c.attribute;
    Result<Value> stored = DecodeFlatmap(c.flat, StateType());
    if (c.stored_error != nullptr) {
      ASSERT_FALSE(stored.ok()) << c.attribute;
      EXPECT_NE(stored.error().message().find(c.stored_error), std::string::npos)
          << stored.error().message();
    } else {
      ASSERT_TRUE(stored.ok()) << c.attribute << ": " << stored.error().message();
      // The two rows that get here differ: "single" alone leaves a null object, but "rule.9" still
      // counts as a set element, so it becomes an object whose attributes are both null.
      EXPECT_EQ(stored->Get(c.attribute), c.stored) << c.attribute;
    }
  }
}

TEST(FlatmapTest, PlannedObjectErrorsNameTheKeyAlone) {
  const std::map<std::string, std::string> bad[] = {
      {{"enabled", "yes"}}, {{"count", "three"}}, {{"ports.#", "abc"}}, {{"tags.%", "-1"}}};
  for (const auto& flat : bad) {
    Result<Value> stored = DecodeFlatmap(flat, StateType());
    Result<Value> planned = DecodeFlatmap(flat, StateType(), FlatmapSource::kPlannedObject);
    ASSERT_FALSE(stored.ok());
    ASSERT_FALSE(planned.ok());
    // Compares whole messages, so the prefix must be the sole difference between the sources.
    EXPECT_EQ("stored state " + planned.error().message(), stored.error().message());
  }
  // The wrong-type error does not follow the prefix pattern; each source has its own wording, so
  // both are spelled out.
  EXPECT_EQ(DecodeFlatmap({}, Type::String(), FlatmapSource::kPlannedObject).error().message(),
            "an object type is required");
  EXPECT_EQ(DecodeFlatmap({}, Type::String()).error().message(), "stored state must be an object");
}

// Set elements come in key order in stored state, and in the order their
// keys first appear in a planned object; only a key with a character that
// sorts before the dot tells them apart.
TEST(FlatmapTest, SetElementOrderOfEachSource) {
  // '!' sorts before '.', so the map yields "rule.1!.port" ahead of "rule.1.port", and the planned
  // object meets port 53 first. Compared as bare element keys, "1" sorts before "1!", so stored
  // state puts port 80 first.
  const std::map<std::string, std::string> flat = {
      {"rule.#", "2"}, {"rule.1.port", "80"}, {"rule.1!.port", "53"}};
  Result<Value> stored = DecodeFlatmap(flat, StateType());
  Result<Value> planned = DecodeFlatmap(flat, StateType(), FlatmapSource::kPlannedObject);
  ASSERT_TRUE(stored.ok() && planned.ok());
  // The sizes are asserted first because the checks below index element 0.
  ASSERT_EQ(stored->Get("rule").Elements().size(), 2u);
  ASSERT_EQ(planned->Get("rule").Elements().size(), 2u);
  EXPECT_EQ(stored->Get("rule").Elements()[0].Get("port"), Value::Int(80));
  EXPECT_EQ(planned->Get("rule").Elements()[0].Get("port"), Value::Int(53));
}

}  // namespace
}  // namespace tfsdk::schema
