// Schema lowering, configuration validation, validators and ResourceData.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/validate.h"
#include "tfsdk/schema/validators.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Returns a pointer into the block's own attribute list, so it is good only while that WireBlock
// lives. Null means no attribute has the name, and several tests use that to assert absence.
const WireAttribute* Attr(const WireBlock& b, const std::string& name) {
  for (const auto& a : b.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Folds an attribute into one comparable string: its type JSON, a colon, then the letters R, O, C
// and S in that fixed order for the flags that are set. An optional, sensitive number gives
// "number" in its JSON quotes followed by :OS. A null pointer gives "absent", so a missing
// attribute shows up as a plain mismatch.
std::string Flags(const WireAttribute* a) {
  if (!a) return "absent";
  std::string f = a->type_json + ":";
  if (a->required) f += "R";
  if (a->optional) f += "O";
  if (a->computed) f += "C";
  if (a->sensitive) f += "S";
  return f;
}

TEST(LoweringTest, ResourceAttributesAndBlocks) {
  Resource nested;
  nested.Schema["v"] = Schema{.Type = ValueType::kString, .Computed = true};
  Resource r;
  r.SchemaVersion = 2;
  r.Schema["count"] = Schema{.Type = ValueType::kInt, .Required = true};
  r.Schema["ratio"] = Schema{.Type = ValueType::kFloat, .Optional = true, .Sensitive = true};
  // Only Optional is set here, yet the expected flags are OC: a default makes the lowered
  // attribute computed too, since the planned value may differ from an omitted configuration.
  r.Schema["tier"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("basic")};
  // A list without Elem is expected to lower to a list of strings; the map inside "nets" gets
  // string elements the same way.
  r.Schema["ids"] = Schema{.Type = ValueType::kList, .Optional = true};
  r.Schema["ports"] = Schema{.Type = ValueType::kSet,
                             .Optional = true,
                             .Elem = ElemSchema(Schema{.Type = ValueType::kInt})};
  r.Schema["nets"] = Schema{.Type = ValueType::kList,
                            .Computed = true,
                            .Elem = ElemSchema(Schema{.Type = ValueType::kMap})};
  // A nested resource that is computed and not optional lowers to an attribute of object type, not
  // to a block. That is why only two block types are expected below.
  r.Schema["computed_list"] =
      Schema{.Type = ValueType::kList, .Computed = true, .Elem = ElemResource(nested)};
  // MinItems is 1 but the lowered block must say 0, because the block is optional. Leaving it out
  // has to stay legal, while MaxItems goes through unchanged as 5.
  r.Schema["rule"] = Schema{.Type = ValueType::kSet,
                            .Optional = true,
                            .Elem = ElemResource(Resource{.Schema = RuleSchema()}),
                            .MinItems = 1,
                            .MaxItems = 5};
  // Sets no MinItems; being required is enough for the lowered block to demand 1.
  r.Schema["must"] = Schema{
      .Type = ValueType::kList, .Required = true, .Elem = ElemResource(nested), .MaxItems = 1};
  WireSchema w = LowerResource(r);
  EXPECT_EQ(w.version, 2);
  const WireBlock& b = w.block;
  // The schema map above has no "id", so this attribute comes from LowerResource itself.
  EXPECT_EQ(Flags(Attr(b, "id")), "\"string\":OC");
  EXPECT_EQ(Flags(Attr(b, "count")), "\"number\":R");
  EXPECT_EQ(Flags(Attr(b, "ratio")), "\"number\":OS");
  EXPECT_EQ(Flags(Attr(b, "tier")), "\"string\":OC");
  EXPECT_EQ(Flags(Attr(b, "ids")), "[\"list\",\"string\"]:O");
  EXPECT_EQ(Flags(Attr(b, "ports")), "[\"set\",\"number\"]:O");
  EXPECT_EQ(Flags(Attr(b, "nets")), "[\"list\",[\"map\",\"string\"]]:C");
  EXPECT_EQ(Flags(Attr(b, "computed_list")), "[\"list\",[\"object\",{\"v\":\"string\"}]]:C");
  // The expected order is by name, not by assignment: "rule" was added before "must" but comes
  // second.
  ASSERT_EQ(b.block_types.size(), 2u);
  const auto& must = b.block_types[0];
  const auto& rule = b.block_types[1];
  EXPECT_EQ(must.type_name, "must");
  EXPECT_EQ(must.nesting, WireNestedBlock::Nesting::kList);
  EXPECT_EQ(must.min_items, 1);
  EXPECT_EQ(must.max_items, 1);
  EXPECT_EQ(rule.nesting, WireNestedBlock::Nesting::kSet);
  EXPECT_EQ(rule.min_items, 0);  // optional blocks: counted by our validation
  EXPECT_EQ(rule.max_items, 5);
  EXPECT_EQ(Flags(Attr(rule.block, "proto")), "\"string\":OC");
  EXPECT_EQ(Attr(rule.block, "id"), nullptr);  // no implicit id in nested blocks
}

TEST(LoweringTest, DefinedIdIsKept) {
  Resource r;
  r.Schema["id"] = Schema{.Type = ValueType::kString, .Computed = true};
  EXPECT_EQ(Flags(Attr(LowerResource(r).block, "id")), "\"string\":C");
}

TEST(LoweringTest, RequiredWithEnvironmentDefaultIsOptional) {
  // Builds a required string whose DefaultFunc returns the given value. An empty optional stands
  // for a default that was looked up and not found, so no real environment variable is touched.
  auto with = [](std::optional<Value> v) {
    return Schema{.Type = ValueType::kString,
                  .Required = true,
                  .DefaultFunc = [v]() -> Result<std::optional<Value>> { return v; }};
  };
  SchemaMap m;
  m["from_env"] = with(Value::String("k"));
  m["no_env"] = with(std::nullopt);
  m["plain"] = Schema{.Type = ValueType::kString, .Optional = true};
  WireSchema w = LowerProvider(m);
  // Required turns into optional only when DefaultFunc yields a value. With an empty result, as
  // for "no_env", the argument stays required.
  EXPECT_EQ(Flags(Attr(w.block, "from_env")), "\"string\":O");
  EXPECT_EQ(Flags(Attr(w.block, "no_env")), "\"string\":R");
  EXPECT_EQ(Flags(Attr(w.block, "plain")), "\"string\":O");
  // Unlike a resource, a provider schema gets no implicit id.
  EXPECT_EQ(Attr(w.block, "id"), nullptr);
}

// One configuration with the diagnostics it should raise. The summaries are compared as a whole
// list, so order and number count; path is looked at only when there is at least one diagnostic.
struct ValidateCase {
  std::string name;
  Value config;
  std::vector<std::string> summaries;
  std::string path;  // first diagnostic's top-level attribute
};

TEST(ValidateTest, Config) {
  SchemaMap m = SampleSchema();
  // The validators are put on a local copy of the sample schema, so other tests keep the plain
  // one.
  m["name"].ValidateFunc = NoZeroValues;
  m["tags"].ValidateFunc = [](const Value& v, const std::string& key) {
    ValidationResult r;
    if (v.Length() > 1) r.Warnings.push_back(key + " has many entries");
    return r;
  };
  // Must be added before ObjectType(m) runs below; otherwise the configuration type would have no
  // "aliases" attribute for the item count cases.
  m["aliases"] = Schema{.Type = ValueType::kList, .Optional = true, .MinItems = 1, .MaxItems = 2};
  const Type t = ObjectType(m);
  // Builds a configuration of type t and supplies an empty "rule" collection when the case gives
  // none, so block cases differ only in what they name.
  auto obj = [&](std::map<std::string, Value> a) {
    if (!a.count("rule")) a["rule"] = Rules({});
    return Value::Object(t, std::move(a));
  };
  const Value tags2 = Value::Map(Type::String(), {{"a", S("1")}, {"b", S("2")}});
  // The number cases sit on either side of what an int accepts: 1.5 is not whole, and
  // 100000000000000000000 is 10^20, above the 64-bit maximum of about 9.2 * 10^18. A computed-only
  // "status" is refused when known but passes when unknown. Faults inside a block are expected
  // under the top-level name "rule".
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
    // Warnings and errors arrive in the same list, so the "tags" warning is matched just like an
    // error; severity is not compared.
    EXPECT_EQ(got, c.summaries);
    if (!d.empty()) {
      // Stops the test here if the path is empty, since the next line reads its first step.
      ASSERT_FALSE(d[0].attribute.empty());
      EXPECT_EQ(d[0].attribute[0].name, c.path);
    }
  }
}

TEST(ValidatorsTest, NoZeroValuesAndStringValidator) {
  EXPECT_TRUE(NoZeroValues(S("x"), "domain").Errors.empty());
  ASSERT_EQ(NoZeroValues(S(""), "domain").Errors.size(), 1u);
  EXPECT_EQ(NoZeroValues(S(""), "domain").Errors[0].message(),
            "\"domain\" must not be empty, got \"\"");
  EXPECT_EQ(NoZeroValues(I(0), "port").Errors[0].message(), "\"port\" must not be zero, got 0");
  // Null passes: the check is about a value that was given and is zero, not about one left out.
  EXPECT_TRUE(NoZeroValues(NullS(), "domain").Errors.empty());

  // The callback sees a plain string and its key. A default-constructed Error means success, and
  // StringValidator turns another one into an entry in Errors.
  auto v = StringValidator([](const std::string& s, const std::string& key) {
    return s == "v4" ? Error() : Error::New(Quote(key) + " must be either 'v4' or 'v6', got: " + s);
  });
  EXPECT_TRUE(v(S("v4"), "ip_type").Errors.empty());
  EXPECT_EQ(v(S("V4"), "ip_type").Errors[0].message(),
            "\"ip_type\" must be either 'v4' or 'v6', got: V4");
  // A number never fits the string callback, yet it must produce one error and not pass unnoticed.
  EXPECT_EQ(v(I(1), "ip_type").Errors.size(), 1u);
}

TEST(ValidatorsTest, Quote) {
  struct Case {
    std::string in, want;
  };
  // Quotes, backslashes and control bytes are escaped. The two bytes c3 a9 form valid UTF-8 and
  // stay as they are, while a lone ff is not valid UTF-8 and becomes \xff.
  for (const auto& c : std::vector<Case>{{"abc", "\"abc\""},
                                         {"a\"b\\c", "\"a\\\"b\\\\c\""},
                                         {"l1\nl2\t", "\"l1\\nl2\\t\""},
                                         {std::string("\x01", 1), "\"\\x01\""},
                                         {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                                         {"\xff", "\"\\xff\""}}) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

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
  // The last two arguments are the same value, so the reads below see "current" and the
  // comparisons set it against old_state.
  ResourceData d(m, old_state, current, current);
  EXPECT_EQ(d.Id(), "i-1");
  EXPECT_EQ(d.GetString("name"), "api");
  EXPECT_EQ(d.GetString("status"), "");  // unknown reads as zero
  EXPECT_EQ(d.GetInt("size"), 0);        // null reads as zero
  EXPECT_TRUE(d.GetStringMap("tags").empty());
  EXPECT_EQ(d.GetStringList("rule").size(), 0u);  // not strings
  // Paths reach into blocks: "rule.#" is the number of entries and "rule.0.port" the port of the
  // first one.
  EXPECT_EQ(d.GetInt("rule.#"), 1);
  EXPECT_EQ(d.GetInt("rule.0.port"), 80);
  EXPECT_EQ(d.GetString("rule.0.rule_id"), "");
  // A name outside the schema reads as the zero value, whereas Set below refuses such a name with
  // an error.
  EXPECT_EQ(d.GetString("nope"), "");

  auto [v, set] = d.GetOk("name");
  EXPECT_TRUE(set);
  // The second half of GetOk is false for null values, which lets a callback tell a set attribute
  // from one that merely reads as zero.
  EXPECT_FALSE(d.GetOk("size").second);
  EXPECT_FALSE(d.GetOk("tags").second);
  EXPECT_TRUE(d.HasChange("name"));
  // Going from 2 to null counts as a change, even though GetInt shows the null as 0.
  EXPECT_TRUE(d.HasChange("size"));
  EXPECT_TRUE(d.HasChange("tags"));
  EXPECT_FALSE(d.HasChange("id"));
  // A single map entry can be compared by path. "tags" is null in the current value, so the new
  // side reads as an empty string.
  auto [o, n] = d.GetChange("tags.env");
  EXPECT_EQ(o.AsString(), "dev");
  EXPECT_EQ(n.AsString(), "");
}

TEST(ResourceDataTest, SettingValues) {
  const SchemaMap m = SampleSchema();
  const Value current = Sample({{"name", S("api")}});
  // A null prior state is what a create starts from. Set returns an Error, so EXPECT_FALSE below
  // means the write was accepted.
  ResourceData d(m, Value::Null(SampleType()), current, current);
  EXPECT_FALSE(d.Set("name", "web"));
  EXPECT_EQ(d.GetString("name"), "web");  // read back
  EXPECT_FALSE(d.Set("size", 5));
  EXPECT_EQ(d.GetInt("size"), 5);
  // Beyond 64 bits an int reads as the nearest 64-bit value.
  for (auto [text, want] : {std::pair{"1e20", INT64_MAX}, std::pair{"-1e20", INT64_MIN}}) {
    // Set takes the number whole and only GetInt clamps it. 1e20 exceeds INT64_MAX, so it reads
    // back as INT64_MAX.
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
  // A list is refused for a map attribute, just as text is for a number.
  EXPECT_TRUE(d.Set("tags", std::vector<std::string>{"a"}));
  const std::string text = GoStringOf(wrong_kind);
  // Looks for the first ten characters of the message only, so the rest of its wording is not
  // pinned.
  EXPECT_NE(text.find(wrong_kind.message().substr(0, 10)), std::string::npos) << text;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Error{message: \"", 0), 0u) << text;

  // Nested blocks accept maps for their elements; missing attributes are null.
  Value rule = Value::Map(Type::Number(), {{"port", I(22)}});
  EXPECT_FALSE(d.Set("rule", Value::List(rule.type(), {rule})));
  EXPECT_EQ(d.GetInt("rule.0.port"), 22);
  // written() is keyed by top-level attribute and holds the whole block collection, here with one
  // rule.
  EXPECT_EQ(d.written().at("rule").Length(), 1u);

  // The ID is also readable as the ordinary attribute "id".
  d.SetId("i-5");
  EXPECT_EQ(d.GetString("id"), "i-5");
}

}  // namespace
}  // namespace tfsdk::schema
