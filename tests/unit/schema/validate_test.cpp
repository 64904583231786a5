// Validating configurations against their schema.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/validate.h"
#include "tfsdk/schema/validators.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Runs ValidateConfig over a table of configurations that share one schema, and compares the
// diagnostics' summaries, in order, with the expected list. The sample schema is altered first and
// the object type is derived from it afterwards, so every config matches the schema it is checked
// against. An empty expected list means that nothing may come back, not even a warning.
struct ValidateCase {
  std::string name;
  Value config;
  std::vector<std::string> summaries;
  std::string path;  // first diagnostic's top-level attribute
};

TEST(ValidateTest, Config) {
  SchemaMap m = SampleSchema();
  m["name"].ValidateFunc = NoZeroValues;
  // Gives a warning and no error, which shows that both kinds reach the diagnostics. The two
  // entries of tags2 exceed 1, so that case expects "tags has many entries".
  m["tags"].ValidateFunc = [](const Value& v, const std::string& key) {
    ValidationResult r;
    if (v.Length() > 1) r.Warnings.push_back(key + " has many entries");
    return r;
  };
  // The limits count only when the list is set: an empty list is too few and three items are too
  // many, while cases that leave aliases out expect no complaint.
  m["aliases"] = Schema{.Type = ValueType::kList, .Optional = true, .MinItems = 1, .MaxItems = 2};
  const Type t = ObjectType(m);
  auto obj = [&](std::map<std::string, Value> a) {
    if (!a.count("rule")) a["rule"] = Rules({});
    return Value::Object(t, std::move(a));
  };
  const Value tags2 = Value::Map(Type::String(), {{"a", S("1")}, {"b", S("2")}});
  std::vector<ValidateCase> cases = {
      {"valid", obj({{"name", S("n")}, {"region", I(1)}}), {}, ""},
      {"unknown values are skipped",
       obj({{"name", U(Type::String())},
            {"size", U(Type::Number())},
            {"status", U(Type::String())}}),
       {},
       ""},
      {"computed-only attribute",
       obj({{"status", S("x")}}),
       {"Value for unconfigurable attribute"},
       "status"},
      {"int must be whole",
       obj({{"size", Value::Num(*Number::FromText("1.5"))}}),
       {"Invalid attribute value"},
       "size"},
      {"int must fit in 64 bits",
       obj({{"size", Value::Num(*Number::FromText("100000000000000000000"))}}),
       {"Invalid attribute value"},
       "size"},
      {"validate func error",
       obj({{"name", S("")}}),
       {"\"name\" must not be empty, got \"\""},
       "name"},
      {"validate func warning", obj({{"tags", tags2}}), {"tags has many entries"}, "tags"},
      {"too few list items", obj({{"aliases", StrList({})}}), {"Too few items"}, "aliases"},
      {"too many list items",
       obj({{"aliases", StrList({"a", "b", "c"})}}),
       {"Too many items"},
       "aliases"},
      {"nested block attribute",
       obj({{"rule", Rules({Rule(Value::Num(*Number::FromText("2.5")), NullS(), NullS())})}}),
       {"Invalid attribute value"},
       "rule"},
      {"nested computed-only attribute",
       obj({{"rule", Rules({Rule(I(1), NullS(), S("set"))})}}),
       {"Value for unconfigurable attribute"},
       "rule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d = ValidateConfig(m, c.config);
    std::vector<std::string> got;
    for (const auto& x : d) got.push_back(x.summary);
    EXPECT_EQ(got, c.summaries);
    if (!d.empty()) {
      // The path is indexed on the next line, so an empty one has to stop the test here. Only its
      // first step is compared; a fault inside a block is expected under "rule".
      ASSERT_FALSE(d[0].attribute.empty());
      EXPECT_EQ(d[0].attribute[0].name, c.path);
    }
  }
}

}  // namespace
}  // namespace tfsdk::schema
