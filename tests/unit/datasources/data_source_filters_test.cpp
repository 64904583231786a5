// The filter block of the data sources: rendering API records into
// key -> text mappings, the AND/OR matching of the blocks over them, and the
// block's schema, whose `name` lists the record's keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "nimbo/data_source_filters.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/schema/lowering.h"

namespace nimbo {
namespace {

using tfsdk::schema::Type;
using tfsdk::schema::Value;
using Text = std::optional<std::string>;

template <typename T>
RenderedRecord Render(const T& record) {
  auto rendered = structToMap(record);
  EXPECT_TRUE(rendered.ok()) << rendered.error().message();
  return rendered.ok() ? *rendered : RenderedRecord{};
}

struct RenderCase {
  std::string name;
  RenderedRecord rendered;
  std::string key;
  Text want;
};

std::vector<RenderCase> RenderCases() {
  nimbokit::Plan plan;
  plan.PlanID = 201;
  plan.Name = "1024 MB";
  plan.VCPUs = 1;
  plan.Regions = {1, 2, 9};
  plan.Deprecated = true;

  nimbokit::Application app;
  app.AppID = "5";
  app.Surcharge = 1.50;
  nimbokit::Application tiny;
  tiny.Surcharge = 1e-7;
  nimbokit::Application huge;
  huge.Surcharge = 1e21;
  nimbokit::Application third;
  third.Surcharge = 0.1 + 0.2;

  nimbokit::BareMetalPlan metal;
  metal.PlanID = "100";
  metal.CPUs = 4;
  metal.RAM = 0;
  metal.Price = -3;
  metal.Regions = {};

  nimbokit::OS os;
  os.OsID = 127;
  os.Windows = false;

  nimbokit::Region region;
  region.RegionID = "1";
  region.State = "";
  region.Ddos = true;

  nimbokit::API key;
  key.ACL = {"dns", "billing"};

  nimbokit::BareMetalPlan big;
  big.CPUs = (int64_t{1} << 53) + 1;  // read back as a float, like every number

  return {
      {"text unchanged", Render(app), "APPID", "5"},
      {"empty text stays an empty text", Render(region), "state", ""},
      {"plan ID carried in a string renders as its digits", Render(plan), "VPSPLANID", "201"},
      {"vcpu count carried in a string", Render(plan), "vcpu_count", "1"},
      {"plain integer", Render(metal), "cpu_count", "4"},
      {"zero", Render(metal), "ram", "0"},
      {"negative integer", Render(metal), "price_per_month", "-3"},
      {"OS ID of the lenient record", Render(os), "OSID", "127"},
      {"float drops trailing zeros", Render(app), "surcharge", "1.5"},
      {"float zero", Render(nimbokit::Application{}), "surcharge", "0"},
      {"small float without exponent", Render(tiny), "surcharge", "0.0000001"},
      {"large float without exponent", Render(huge), "surcharge", "1000000000000000000000"},
      {"shortest round-trip digits", Render(third), "surcharge", "0.30000000000000004"},
      {"integer beyond 2^53 goes through a float", Render(big), "cpu_count", "9007199254740992"},
      {"true", Render(region), "ddos_protection", "true"},
      {"false", Render(os), "windows", "false"},
      {"plan's own windows flag", Render(plan), "windows", "false"},
      {"list of integers has no text", Render(plan), "available_locations", std::nullopt},
      {"empty list has no text", Render(metal), "available_locations", std::nullopt},
      {"list of strings has no text", Render(key), "acls", std::nullopt},
  };
}

TEST(StructToMap, RendersEachKindOfValue) {
  for (const auto& c : RenderCases()) {
    SCOPED_TRACE(c.name);
    auto it = c.rendered.find(c.key);
    ASSERT_NE(it, c.rendered.end()) << "key " << c.key << " missing";
    EXPECT_EQ(it->second, c.want);
  }
}

TEST(StructToMap, HasEveryJSONKeyOfTheRecord) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : Render(nimbokit::Plan{})) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"VPSPLANID", "available_locations", "bandwidth",
                                      "bandwidth_gb", "deprecated", "disk", "name", "plan_type",
                                      "price_per_month", "ram", "vcpu_count", "windows"}));
  keys.clear();
  for (const auto& [k, v] : Render(nimbokit::OS{})) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"OSID", "arch", "family", "name", "windows"}));
}

TEST(StructToMap, NonFiniteFloatIsAnEncodingError) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    nimbokit::Application app;
    app.Surcharge = bad;
    auto rendered = structToMap(app);
    ASSERT_FALSE(rendered.ok());
    EXPECT_NE(rendered.error().message().find("JSON"), std::string::npos);
  }
}

TEST(RenderJSONObject, NullArrayAndObjectHaveNoText) {
  auto json = nimbokit::json::Json::parse(R"({"a": null, "b": [1], "c": {"x": "y"}, "d": 2.50})");
  RenderedRecord r = renderJSONObject(json);
  EXPECT_EQ(r.at("a"), std::nullopt);
  EXPECT_EQ(r.at("b"), std::nullopt);
  EXPECT_EQ(r.at("c"), std::nullopt);
  EXPECT_EQ(r.at("d"), Text("2.5"));
}

// A record as the filters see it.
RenderedRecord Record() {
  return {{"DCID", "1"}, {"name", "New Jersey"},      {"regioncode", "EWR"},
          {"state", ""}, {"ddos_protection", "true"}, {"available_locations", std::nullopt}};
}

struct MatchCase {
  std::string name;
  std::vector<filter> filters;
  bool want;
};

TEST(FilterLoop, BlocksAreJoinedByAndValuesByOr) {
  const std::vector<MatchCase> cases = {
      {"exact value", {{"DCID", {"1"}}}, true},
      {"number text must match exactly", {{"DCID", {"01"}}}, false},
      {"letter case matters", {{"regioncode", {"ewr"}}}, false},
      {"no trimming", {{"regioncode", {"EWR "}}}, false},
      {"boolean in lower case", {{"ddos_protection", {"true"}}}, true},
      {"boolean in other case", {{"ddos_protection", {"True"}}}, false},
      {"attribute name instead of JSON key", {{"region_id", {"1"}}}, false},
      {"list-valued key never matches", {{"available_locations", {"1", ""}}}, false},
      {"empty value matches an empty string", {{"state", {""}}}, true},
      {"empty value list matches nothing", {{"DCID", {}}}, false},
      {"any of the values", {{"DCID", {"9", "1"}}}, true},
      {"none of the values", {{"DCID", {"9", "2"}}}, false},
      {"two blocks that both match", {{"DCID", {"1"}}, {"name", {"New Jersey"}}}, true},
      {"second block fails", {{"DCID", {"1"}}, {"name", {"Chicago"}}}, false},
      {"first block fails", {{"name", {"Chicago"}}, {"DCID", {"1"}}}, false},
      {"no filters at all", {}, true},
  };
  // The same record as JSON: rendering only the keys the filters name
  // decides every case the same way.
  const auto json = nimbokit::json::Json::parse(
      R"({"DCID": "1", "name": "New Jersey", "regioncode": "EWR", "state": "",
          "ddos_protection": true, "available_locations": [1]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterLoop(c.filters, Record()), c.want);
    EXPECT_EQ(filterLoop(c.filters, renderJSONObject(json, c.filters)), c.want);
  }
}

TEST(ValuesLoop, NoTextMatchesNothing) {
  EXPECT_FALSE(valuesLoop({"", "x"}, std::nullopt));
  EXPECT_TRUE(valuesLoop({"a", "b"}, Text("b")));
  EXPECT_FALSE(valuesLoop({}, Text("")));
}

TEST(BuildFilter, OneEntryPerBlockWithValuesInOrder) {
  tfsdk::schema::Resource r;
  r.Schema = {{"filter", dataSourceFiltersSchema()}};
  const Type set_type = tfsdk::schema::ObjectType(r.Schema).attributes().at("filter");
  const Type block_type = set_type.element();
  auto block = [&](std::string name, std::vector<Value> values) {
    return Value::Object(block_type, {{"name", Value::String(std::move(name))},
                                      {"values", Value::List(Type::String(), std::move(values))}});
  };
  Value set = Value::Set(block_type, {block("DCID", {Value::String("9"), Value::String("1")}),
                                      block("name", {Value::Null(Type::String())})});
  std::vector<filter> got = buildNimboDataSourceFilter(set);
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(got[0].name, "DCID");
  EXPECT_EQ(got[0].values, (std::vector<std::string>{"9", "1"}));
  EXPECT_EQ(got[1].name, "name");
  EXPECT_TRUE(got[1].values.empty());  // a null value is no text

  EXPECT_TRUE(buildNimboDataSourceFilter(Value::Null(set_type)).empty());
}

TEST(FilterSchema, OptionalSetOfBlocksForcingReplacement) {
  auto s = dataSourceFiltersSchema();
  EXPECT_EQ(s.Type, tfsdk::schema::ValueType::kSet);
  EXPECT_TRUE(s.Optional);
  EXPECT_TRUE(s.ForceNew);
  EXPECT_FALSE(s.Required || s.Computed);
  const tfsdk::schema::Resource* block = tfsdk::schema::NestedResource(s);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->Schema.at("name").Required);
  EXPECT_EQ(block->Schema.at("name").Type, tfsdk::schema::ValueType::kString);
  EXPECT_TRUE(block->Schema.at("values").Required);
  EXPECT_EQ(tfsdk::schema::AttributeType(block->Schema.at("values")), Type::List(Type::String()));
}

// The filter's `name` lists the record's keys in the record's order, those
// without text apart.
TEST(Descriptions, FilterKeysNameTheRecordsKeys) {
  using nimbokit::json::Json;
  struct Case {
    const char* record;
    const char* want;
  } cases[] = {
      {R"({"SUBID":"1","size_gb":5,"up":true})", "`SUBID`, `size_gb`, `up`."},
      {R"({"OSID":1,"v6_networks":[]})",
       "`OSID` (`v6_networks` holds no text and matches nothing)."},
      {R"({"a":"","b":[],"c":{}})", "`a` (`b`, `c` hold no text and match nothing)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filterKeys(Json::parse(c.record)), c.want) << c.record;
  }
  const auto filter = dataSourceFiltersSchemaOf<nimbokit::Snapshot>();
  const auto* block = tfsdk::schema::NestedResource(filter);
  ASSERT_NE(block, nullptr);
  EXPECT_NE(block->Schema.at("name").Description.find("`SNAPSHOTID`, `date_created`"),
            std::string::npos);
}

}  // namespace
}  // namespace nimbo
