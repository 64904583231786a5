// Lowering resource schemas to the host's wire schema.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/provider.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Lowers resource and provider schemas with LowerResource and LowerProvider and checks the wire
// form the host would see. Attr finds an attribute by name and Flags turns it into a short string,
// so one comparison covers both its type and its flags.
const WireAttribute* Attr(const WireBlock& b, const std::string& name) {
  for (const auto& a : b.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Gives the type JSON, a colon and one letter for each flag that is set, in the order R, O, C, S:
// an optional, sensitive float reads "number":OS. A null pointer gives "absent", so a missing
// attribute fails the comparison instead of crashing the test.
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
  // A default makes the attribute computed on the wire as well (OC below), since the planned value
  // may then be one the configuration does not hold.
  r.Schema["tier"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("basic")};
  // With no Elem, the elements lower to strings.
  r.Schema["ids"] = Schema{.Type = ValueType::kList, .Optional = true};
  r.Schema["ports"] = Schema{.Type = ValueType::kSet,
                             .Optional = true,
                             .Elem = ElemSchema(Schema{.Type = ValueType::kInt})};
  r.Schema["nets"] = Schema{.Type = ValueType::kList,
                            .Computed = true,
                            .Elem = ElemSchema(Schema{.Type = ValueType::kMap})};
  // A list of resources that is only computed becomes an attribute of object type, not a nested
  // block, so it is missing from block_types below.
  r.Schema["computed_list"] =
      Schema{.Type = ValueType::kList, .Computed = true, .Elem = ElemResource(nested)};
  r.Schema["rule"] = Schema{.Type = ValueType::kSet,
                            .Optional = true,
                            .Elem = ElemResource(Resource{.Schema = RuleSchema()}),
                            .MinItems = 1,
                            .MaxItems = 5};
  // No MinItems is given, yet the wire block has min_items 1, which comes from Required.
  r.Schema["must"] = Schema{
      .Type = ValueType::kList, .Required = true, .Elem = ElemResource(nested), .MaxItems = 1};
  WireSchema w = LowerResource(r);
  EXPECT_EQ(w.version, 2);
  const WireBlock& b = w.block;
  EXPECT_EQ(Flags(Attr(b, "id")), "\"string\":OC");
  EXPECT_EQ(Flags(Attr(b, "count")), "\"number\":R");
  EXPECT_EQ(Flags(Attr(b, "ratio")), "\"number\":OS");
  EXPECT_EQ(Flags(Attr(b, "tier")), "\"string\":OC");
  EXPECT_EQ(Flags(Attr(b, "ids")), "[\"list\",\"string\"]:O");
  EXPECT_EQ(Flags(Attr(b, "ports")), "[\"set\",\"number\"]:O");
  EXPECT_EQ(Flags(Attr(b, "nets")), "[\"list\",[\"map\",\"string\"]]:C");
  EXPECT_EQ(Flags(Attr(b, "computed_list")), "[\"list\",[\"object\",{\"v\":\"string\"}]]:C");
  // "must" was added after "rule" but comes first: the blocks follow the order of their names.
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
  // The author's own id keeps its flags, C alone, where the implicit one has OC.
  r.Schema["id"] = Schema{.Type = ValueType::kString, .Computed = true};
  EXPECT_EQ(Flags(Attr(LowerResource(r).block, "id")), "\"string\":C");
}

TEST(LoweringTest, RequiredWithEnvironmentDefaultIsOptional) {
  // The lambda captures v by value because the schema calls it after this helper has returned.
  auto with = [](std::optional<Value> v) {
    return Schema{.Type = ValueType::kString,
                  .Required = true,
                  .DefaultFunc = [v]() -> Result<std::optional<Value>> { return v; }};
  };
  SchemaMap m;
  // The default function is consulted while lowering: a value from it turns R into O, and no value
  // leaves R.
  m["from_env"] = with(Value::String("k"));
  m["no_env"] = with(std::nullopt);
  m["plain"] = Schema{.Type = ValueType::kString, .Optional = true};
  WireSchema w = LowerProvider(m);
  EXPECT_EQ(Flags(Attr(w.block, "from_env")), "\"string\":O");
  EXPECT_EQ(Flags(Attr(w.block, "no_env")), "\"string\":R");
  EXPECT_EQ(Flags(Attr(w.block, "plain")), "\"string\":O");
  EXPECT_EQ(Attr(w.block, "id"), nullptr);
}

}  // namespace
}  // namespace tfsdk::schema
