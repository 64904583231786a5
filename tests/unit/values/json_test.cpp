/*
 * Tests EncodeJSON and DecodeJSON against each other and against fixed texts. The sample values go
 * out and back through the same type and must compare equal, while tables of small inputs pin down
 * number forms, accepted shortcuts and error messages. Decoding is led by the expected type,
 * except in a dynamic slot, where the JSON object carries its own type beside the value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "sample_types.h"
#include "tfsdk/schema/codec.h"

namespace tfsdk::schema {
namespace {

TEST(JSONTest, EncodesStateWithExactNumbersAndSortedKeys) {
  Result<std::string> json = EncodeJSON(testing::KnownEverything());
  ASSERT_TRUE(json.ok()) << json.error().message();
  // The attribute extra is dynamic, so it is written as an object with "value" and "type". The
  // last port, 18446744073709551616, is 2^64, one past the range of uint64_t, and must keep all
  // its digits.
  EXPECT_EQ(
      *json,
      R"({"disk":[{"labels":["x","y"],"meta":{"size":10}},{"labels":[],"meta":null}],)"
      R"("enabled":true,)"
      R"("extra":{"value":{"a":["p","q"],"b":-7},"type":["object",{"a":["list","string"],"b":"number"}]},)"
      R"("id":"srv-1","pair":["k",false],"ports":[22,0.5,0.1,18446744073709551616],)"
      R"("rule":[{"port":80,"proto":"tcp"},{"port":53,"proto":"udp"}],)"
      R"("tags":{"a.b":"","env":"prod"}})");
  Result<Value> back = DecodeJSON(*json, testing::EverythingType());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, testing::KnownEverything());
  // Number equality ignores the form, so encoding a second time also checks that the text itself
  // is stable.
  EXPECT_EQ(*EncodeJSON(*back), *json);
}

TEST(JSONTest, RoundTripsNullsAndDynamicForms) {
  const Value cases[] = {
      testing::NullsEverywhere(Value::Null(Type::Dynamic())),
      testing::NullsEverywhere(Value::Bool(true)),
      testing::NullsEverywhere(
          Value::Null(Type::List(Type::String()))),  // a typed null keeps its type
      testing::NullsEverywhere(Value::Map(Type::Number(), {{"n", Value::Int(1)}})),
      Value::Null(testing::EverythingType()),
  };
  // The decoding type is the same for each case, so whatever tells the cases apart has to travel
  // in the JSON.
  for (const Value& v : cases) {
    Result<std::string> json = EncodeJSON(v);
    ASSERT_TRUE(json.ok()) << json.error().message();
    Result<Value> back = DecodeJSON(*json, testing::EverythingType());
    ASSERT_TRUE(back.ok()) << *json << ": " << back.error().message();
    EXPECT_EQ(*back, v) << *json;
  }
}

TEST(JSONTest, NumbersAreReadExactly) {
  // An integer that fits int64_t becomes kInt; 9223372036854775808, one past the maximum, is kept
  // as text. "1.0" also stays kText although its canonical text is "1", since the form follows how
  // the number was written. A quoted number is accepted too.
  const struct {
    const char* json;
    const char* text;
    Number::Form form;
  } cases[] = {
      {"1", "1", Number::Form::kInt},
      {"-5", "-5", Number::Form::kInt},
      {"9223372036854775807", "9223372036854775807", Number::Form::kInt},
      {"9223372036854775808", "9223372036854775808", Number::Form::kText},
      {"100000000000000000000", "100000000000000000000", Number::Form::kText},
      {"0.1", "0.1", Number::Form::kText},
      {"0.30000000000000000001", "0.30000000000000000001", Number::Form::kText},
      {"1.0", "1", Number::Form::kText},
      {"2.5e-3", "0.0025", Number::Form::kText},
      {"\"12.50\"", "12.5", Number::Form::kText},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeJSON(c.json, Type::Number());
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.error().message();
    EXPECT_EQ(v->AsNumber().Text(), c.text) << c.json;
    EXPECT_EQ(v->AsNumber().form(), c.form) << c.json;
    // Encoding writes the canonical text, so 2.5e-3 leaves as 0.0025 and the quoted "12.50" as a
    // bare 12.5.
    EXPECT_EQ(*EncodeJSON(*v), c.text);
  }
}

TEST(JSONTest, DecodesWithTheHostsLeniency) {
  const Type ab = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  // Numbers and bools may arrive as strings, and scalars may arrive where a string is wanted. A
  // number read as a string keeps its source text, "1.50" and not "1.5", but null stays null and
  // does not become "null". The set drops 1.0 because it equals 1. A wrapper's "type" may come
  // before or after its "value".
  const struct {
    Type type;
    const char* json;
    Value want;
  } cases[] = {
      {ab, R"({"a":"x"})", Value::Object(ab, {{"a", Value::String("x")}})},
      {ab, R"({})", Value::Object(ab, {})},
      {Type::Number(), R"("5")", Value::Int(5)},
      {Type::Bool(), R"("true")", Value::Bool(true)},
      {Type::Bool(), R"("false")", Value::Bool(false)},
      {Type::String(), "5", Value::String("5")},
      {Type::String(), "1.50", Value::String("1.50")},
      {Type::String(), "true", Value::String("true")},
      {Type::String(), "null", Value::Null(Type::String())},
      {Type::Set(Type::Number()), "[1,1.0,2]",
       Value::Set(Type::Number(), {Value::Int(1), Value::Int(2)})},
      {Type::Map(Type::String()), R"({"k":null})",
       Value::Map(Type::String(), {{"k", Value::Null(Type::String())}})},
      {Type::Dynamic(), "null", Value::Null(Type::Dynamic())},
      {Type::Dynamic(), R"({"type":["list","number"],"value":[1]})",
       Value::List(Type::Number(), {Value::Int(1)})},
      {Type::Dynamic(), R"({"value":null,"type":"bool"})", Value::Null(Type::Bool())},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeJSON(c.json, c.type);
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.json;
  }
}

TEST(JSONTest, BadStateIsAClearError) {
  const Type nested = Type::Object({{"l", Type::List(Type::Object({{"n", Type::Number()}}))}});
  // Errors below the root start with a path such as ".l[0].n". Unlike an object, which may omit
  // attributes, a tuple needs its exact length. The run of 100000 brackets must end in an error
  // before recursion can exhaust the stack.
  const struct {
    Type type;
    std::string json;
    const char* error;
  } cases[] = {
      {Type::Object({{"a", Type::String()}}), R"({"a":"x","z":1})", "unsupported attribute \"z\""},
      {nested, R"({"l":[{"n":"x"}]})", ".l[0].n: invalid number \"x\""},
      {Type::Bool(), R"("yes")", "bool required"},
      {Type::Number(), "true", "number required"},
      {Type::List(Type::String()), "{}", "list required"},
      {Type::String(), "[1]", "string required"},
      {Type::Object({}), "[]", "object required"},
      {Type::Tuple({Type::String()}), "[]", "a tuple of 1 elements is required (0 given)"},
      {Type::Dynamic(), R"("x")", "dynamic value object required"},
      {Type::Dynamic(), R"({"value":1})", "needs both \"value\" and \"type\""},
      {Type::Dynamic(), R"({"value":1,"type":"frob"})", "dynamic value: invalid type"},
      {Type::Dynamic(), R"({"value":1,"type":"number","x":2})", "unsupported key \"x\""},
      {Type::Number(), R"("4e400")", "number out of range"},  // beyond float64: unreadable as JSON
      {Type::String(), "{", "invalid JSON"},
      {Type::String(), "\"a\" \"b\"", "invalid JSON"},
      {Type::String(), "", "invalid JSON"},
      {Type::List(Type::String()), std::string(100000, '['), "nested too deeply"},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeJSON(c.json, c.type);
    // Cutting the input to 40 characters keeps the bracket case from flooding the failure output.
    ASSERT_FALSE(v.ok()) << c.json.substr(0, 40);
    EXPECT_NE(v.error().message().find(c.error), std::string::npos)
        << "got: " << v.error().message() << "\nwant: " << c.error;
  }
}

TEST(JSONTest, UnknownsAndInfinitiesCannotBeWritten) {
  const Type t = Type::Object({{"l", Type::List(Type::Number())}});
  // JSON has no spelling for an unknown or an infinity, so the encoder returns an error instead of
  // writing null.
  const struct {
    Value v;
    const char* error;
  } cases[] = {
      {Value::Unknown(t), "an unknown value cannot be written as JSON"},
      {Value::Object(t, {{"l", Value::List(Type::Number(),
                                           {Value::Int(1), Value::Unknown(Type::Number())})}}),
       ".l[1]: an unknown value cannot be written as JSON"},
      {Value::Object(t,
                     {{"l", Value::List(Type::Number(),
                                        {Value::Float(std::numeric_limits<double>::infinity())})}}),
       ".l[0]: the number +Inf cannot be written as JSON"},
  };
  for (const auto& c : cases) {
    Result<std::string> json = EncodeJSON(c.v);
    ASSERT_FALSE(json.ok());
    // The whole message is compared, which also checks that an error at the root has no path in
    // front.
    EXPECT_EQ(json.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tfsdk::schema
