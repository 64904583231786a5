/*
 * Checks how a Type is written to JSON and read back, and how its accessors and equality behave.
 * The JSON cases go both ways, from a built type to exact text and from that text to an equal
 * type. The parser is also given loose but valid input, malformed input and very deep nesting,
 * where it has to return an error Result.
 */
#include <gtest/gtest.h>

#include "tfsdk/schema/value.h"

namespace tfsdk::schema {
namespace {

// The most deeply nested entry of the table below: a set of objects, one of whose attributes is
// itself a list.
Type FilterDataSource() {
  return Type::Object({
      {"filter",
       Type::Set(Type::Object({{"name", Type::String()}, {"values", Type::List(Type::String())}}))},
      {"id", Type::String()},
      {"name", Type::String()},
  });
}

TEST(TypeTest, JSONFormsAsTheHostWritesThem) {
  const struct {
    Type type;
    const char* json;
  } cases[] = {
      {Type::String(), R"("string")"},
      {Type::Number(), R"("number")"},
      {Type::Bool(), R"("bool")"},
      {Type::Dynamic(), R"("dynamic")"},
      {Type::List(Type::String()), R"(["list","string"])"},
      {Type::Set(Type::Number()), R"(["set","number"])"},
      {Type::List(Type::Map(Type::String())), R"(["list",["map","string"]])"},
      {Type::Tuple({Type::String(), Type::Bool()}), R"(["tuple",["string","bool"]])"},
      {Type::Tuple({}), R"(["tuple",[]])"},
      {Type::Object({}), R"(["object",{}])"},
      // Keys sorted byte-wise whatever the insertion order.
      {Type::Object({{"b", Type::Number()}, {"B", Type::Bool()}, {"a", Type::Dynamic()}}),
       R"(["object",{"B":"bool","a":"dynamic","b":"number"}])"},
      {FilterDataSource(),
       R"(["object",{"filter":["set",["object",{"name":"string","values":["list","string"]}]],"id":"string","name":"string"}])"},
  };
  // The text is compared exactly, so spacing and key order are part of the contract. Parsing it
  // must then give an equal type, even for the object built in the order b, B, a, whose text lists
  // B, a, b.
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.ToJSON(), c.json);
    Result<Type> back = Type::FromJSON(c.json);
    // Stops the test before the next line dereferences a failed result; the remaining cases are
    // then not run.
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.error().message();
    EXPECT_TRUE(*back == c.type) << c.json;
  }
}

TEST(TypeTest, FromJSONAcceptsWhitespaceAndOptionalAttributeList) {
  // The third array item names the optional attributes. It is accepted but leaves no trace in the
  // output, which also has its keys sorted and the spaces gone.
  Result<Type> t =
      Type::FromJSON(R"( [ "object" , { "b" : "number", "a" : [ "list", "bool" ] }, ["a"] ] )");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->ToJSON(), R"(["object",{"a":["list","bool"],"b":"number"}])");
}

TEST(TypeTest, FromJSONRejectsMalformedTypes) {
  const char* cases[] = {
      "",
      "\"str\"",
      "[]",
      "[\"list\"]",
      "[\"list\",\"string\",\"string\"]",
      "[\"object\",[]]",
      "[\"object\",{},{}]",
      "[\"tuple\",\"string\"]",
      "[\"frob\",\"string\"]",
      "[1,\"string\"]",
      "{\"list\":\"string\"}",
      "[\"list\",\"string\"] trailing",
      "[\"list\",[\"list\",[\"list\",\"strin\"]]]",
  };
  // Each entry breaks one form: a wrong item count, a wrong item type, an unknown name, or text
  // after a complete type. The last one hides its bad name three lists down, so errors must come
  // up from nested types.
  for (const char* json : cases) {
    EXPECT_FALSE(Type::FromJSON(json).ok()) << json;
  }
}

TEST(TypeTest, FromJSONRejectsDeepNestingWithoutCrashing) {
  std::string json;
  // Each round adds 8 characters, 800,000 in all, and no bracket is ever closed. The input is
  // invalid anyway; what matters is that the parser gives up with an error before recursion
  // exhausts the stack.
  for (int i = 0; i < 100000; ++i) json += "[\"list\",";
  EXPECT_FALSE(Type::FromJSON(json).ok());
}

TEST(TypeTest, AccessorsOnOtherKindsAreHarmless) {
  EXPECT_TRUE(Type::String().attributes().empty());
  EXPECT_TRUE(Type::List(Type::Bool()).elements().empty());
  // Asking a type without elements for its element type gives Dynamic, and a default-made Type is
  // String.
  EXPECT_EQ(Type::Number().element().kind(), Type::Kind::kDynamic);
  EXPECT_EQ(Type().kind(), Type::Kind::kString);
  EXPECT_FALSE(Type::List(Type::String()) == Type::Set(Type::String()));
  EXPECT_FALSE(Type::Object({{"a", Type::String()}}) == Type::Object({{"a", Type::Number()}}));
}

}  // namespace
}  // namespace tfsdk::schema
