// The nimbo_dns_domain data source against a local server: its schema and
// the zone it selects by name.
#include <gtest/gtest.h>

#include <string>

#include "../resources/fake_api.h"
#include "../resources/fixture.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;

const Kind& DataSource() {
  static const Kind* k = new Kind(dataSourceNimboDNSDomain());
  return *k;
}

Value S(std::string s) {
  return Value::String(std::move(s));
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, V validated.
TEST(DNSDomainDataSourceSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"domain", V::kString, "R V"},
      {"date_created", V::kString, "C"},
  };
  EXPECT_EQ(DataSource().resource.Schema.size(), 2u);
  for (const auto& row : rows) {
    const auto& schema = DataSource().resource.Schema;
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(schema.at(row.name), "ROCNV"), row.flags) << row.name;
  }
}

class DNSDomainLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    meta_ = testing::MetaFor(server_.url());
    server_.SetReply("/v1/dns/list", {200, kZones});
  }

  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  static constexpr const char* kZones =
      R"([{"domain": "other.example", "date_created": "2024-01-01 00:00:00"},
          {"domain": "z.example", "date_created": "2024-02-02 00:00:00"}])";

  testing::FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(DNSDomainLookup, DataSourceMatchesTheNameExactly) {
  struct Case {
    std::string domain;
    Reply zones;
    std::string message;  // "" = found
    std::string date;
  } cases[] = {
      {"z.example", {200, kZones}, "", "2024-02-02 00:00:00"},
      {"other.example", {200, kZones}, "", "2024-01-01 00:00:00"},
      {"Z.example", {200, kZones}, "no results were found", ""},
      {"example", {200, kZones}, "no results were found", ""},
      {"z.example", {200, "[]"}, "no results were found", ""},
      {"z.example",
       {200, R"([{"domain": "z.example", "date_created": "1"}, {"domain": "z.example"}])"},
       "your search returned too many results. Please refine your search to be more specific",
       ""},
      {"z.example", {403, "Invalid API key"}, "error getting dns domains: Invalid API key", ""},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/dns/list", c.zones);
    const Attrs config = {{"domain", S(c.domain)}};
    ResourceData d(DataSource().schema, Value::Null(DataSource().type), DataSource().Object(config),
                   DataSource().Object(config));
    EXPECT_EQ(Run(DataSource().resource.Read, d).message(), c.message) << c.domain;
    if (!c.message.empty()) continue;
    EXPECT_EQ(d.Id(), c.domain);
    EXPECT_EQ(d.GetString("date_created"), c.date);
  }
}

}  // namespace
}  // namespace nimbo
