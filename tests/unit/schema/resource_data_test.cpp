// Reading and setting values through ResourceData.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/quote.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Reads and writes go through the same string paths: a plain attribute name, a map key after a
// dot, a list index after a dot, or "#" for a list's length. The fixtures cover an unchanged id, a
// changed name, and size and tags present only in the old state, so one object shows known,
// unknown and null values. The same value fills the last two constructor arguments, so these
// checks don't tell the two apart.
TEST(ResourceDataTest, ReadingValues) {
  const SchemaMap m = SampleSchema();
  const Value old_state = Sample({{"id", S("i-1")},
                                  {"name", S("web")},
                                  {"size", I(2)},
                                  {"tags", Value::Map(Type::String(), {{"env", S("dev")}})}});
  const Value current = Sample({{"id", S("i-1")},
                                {"name", S("api")},
                                {"status", U(Type::String())},
                                {"rule", Rules({Rule(I(80), S("tcp"), U(Type::String()))})}});
  ResourceData d(m, old_state, current, current);
  EXPECT_EQ(d.Id(), "i-1");
  EXPECT_EQ(d.GetString("name"), "api");
  EXPECT_EQ(d.GetString("status"), "");  // unknown reads as zero
  EXPECT_EQ(d.GetInt("size"), 0);        // null reads as zero
  EXPECT_TRUE(d.GetStringMap("tags").empty());
  // The list holds one rule, but its element is an object, so the result is empty rather than an
  // error.
  EXPECT_EQ(d.GetStringList("rule").size(), 0u);  // not strings
  EXPECT_EQ(d.GetInt("rule.#"), 1);
  EXPECT_EQ(d.GetInt("rule.0.port"), 80);
  EXPECT_EQ(d.GetString("rule.0.rule_id"), "");
  // Reading a key outside the schema gives the zero value, while Set reports an error for the same
  // key.
  EXPECT_EQ(d.GetString("nope"), "");

  auto [v, set] = d.GetOk("name");
  EXPECT_TRUE(set);
  // The old state's 2 does not count here: the flag follows the current value, which is null.
  EXPECT_FALSE(d.GetOk("size").second);
  EXPECT_FALSE(d.GetOk("tags").second);
  EXPECT_TRUE(d.HasChange("name"));
  EXPECT_TRUE(d.HasChange("size"));
  EXPECT_TRUE(d.HasChange("tags"));
  EXPECT_FALSE(d.HasChange("id"));
  // The new side has no tags map at all, yet the path into it still reads as an empty string.
  auto [o, n] = d.GetChange("tags.env");
  EXPECT_EQ(o.AsString(), "dev");
  EXPECT_EQ(n.AsString(), "");
}

TEST(ResourceDataTest, SettingValues) {
  const SchemaMap m = SampleSchema();
  const Value current = Sample({{"name", S("api")}});
  ResourceData d(m, Value::Null(SampleType()), current, current);
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the write succeeded.
  EXPECT_FALSE(d.Set("name", "web"));
  EXPECT_EQ(d.GetString("name"), "web");  // read back
  EXPECT_FALSE(d.Set("size", 5));
  EXPECT_EQ(d.GetInt("size"), 5);
  // Beyond 64 bits an int reads as the nearest 64-bit value.
  for (auto [text, want] : {std::pair{"1e20", INT64_MAX}, std::pair{"-1e20", INT64_MIN}}) {
    // Set accepts the large number as it is; 1e20 is past the limit of about 9.22e18, so only the
    // int read is clamped.
    EXPECT_FALSE(d.Set("size", Value::Num(*Number::FromText(text))));
    EXPECT_EQ(d.GetInt("size"), want) << text;
  }
  EXPECT_FALSE(d.Set("size", 5));
  EXPECT_FALSE(d.Set("tags", std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(d.GetString("tags.a"), "b");

  Error unknown_key = d.Set("nope", "x");
  ASSERT_TRUE(unknown_key);
  Error wrong_kind = d.Set("size", "five");
  ASSERT_TRUE(wrong_kind);
  EXPECT_TRUE(d.Set("tags", std::vector<std::string>{"a"}));
  const std::string text = tfsdk::ErrorStructText(wrong_kind);
  EXPECT_NE(text.find(wrong_kind.message().substr(0, 10)), std::string::npos) << text;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(text.rfind("Error{message: \"", 0), 0u) << text;

  // Nested blocks accept maps for their elements; missing attributes are null.
  Value rule = Value::Map(Type::Number(), {{"port", I(22)}});
  EXPECT_FALSE(d.Set("rule", Value::List(rule.type(), {rule})));
  EXPECT_EQ(d.GetInt("rule.0.port"), 22);
  EXPECT_EQ(d.written().at("rule").Length(), 1u);

  d.SetId("i-5");
  EXPECT_EQ(d.GetString("id"), "i-5");
}

TEST(ResourceDataTest, SetAllSetsEveryAttributeAndReturnsTheFirstFailure) {
  SchemaMap schema{{"id", {.Type = ValueType::kString, .Computed = true}},
                   {"name", {.Type = ValueType::kString, .Computed = true}},
                   {"size", {.Type = ValueType::kInt, .Computed = true}},
                   {"ratio", {.Type = ValueType::kFloat, .Computed = true}}};
  const Type t = Type::Object({{"id", Type::String()},
                               {"name", Type::String()},
                               {"size", Type::Number()},
                               {"ratio", Type::Number()}});
  ResourceData d(schema, Value::Null(t), Value::Null(t), Value::Null(t));
  // Two entries fail here, the misspelt key and the infinite ratio. The misspelt key comes before
  // ratio both as listed and alphabetically, so its message is the one returned, while name and
  // size are still written.
  const Error err = d.SetAll({{"nmae", "typo"},
                              {"name", "web"},
                              {"ratio", std::numeric_limits<double>::infinity()},
                              {"size", 3}});
  EXPECT_EQ(err.message(), "Invalid address to set: \"nmae\"");
  EXPECT_EQ(d.GetString("name"), "web");
  EXPECT_EQ(d.GetInt("size"), 3);
  // A rejected value leaves no entry among the written ones.
  EXPECT_FALSE(d.written().contains("ratio"));
  EXPECT_EQ(d.SetAll({{"ratio", std::nan("")}}).message(), "ratio: the number must be finite");
  // Earlier failures don't stick to the object: ratio now takes a finite value.
  EXPECT_FALSE(d.SetAll({{"ratio", 0.5}, {"name", std::string("db")}}));
}

}  // namespace
}  // namespace tfsdk::schema
