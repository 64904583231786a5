// Every attribute and block of the provider's configuration and of every
// registered type carries a description, so `terraform providers schema
// -json`, editors and the generated docs have something to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbo/data_source_filters.h"
#include "nimbo/provider.h"
#include "nimbo/type_descriptions.h"
#include "tfsdk/schema/resource.h"

namespace nimbo {
namespace {

using tfsdk::schema::SchemaMap;

// Appends "owner: path" for every undescribed attribute or block of `schema`.
void CollectMissing(const std::string& owner, const SchemaMap& schema, const std::string& prefix,
                    std::vector<std::string>& missing) {
  for (const auto& [name, s] : schema) {
    const std::string path = prefix + name;
    if (s.Description.empty()) missing.push_back(owner + ": " + path);
    if (const auto* nested = tfsdk::schema::NestedResource(s)) {
      CollectMissing(owner, nested->Schema, path + ".", missing);
    }
  }
}

std::string Lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "  " + item + "\n";
  return out;
}

TEST(Descriptions, EveryAttributeAndBlockOfEveryTypeIsDescribed) {
  const tfsdk::schema::Provider provider = Provider();
  std::vector<std::string> missing;
  CollectMissing("provider", provider.Schema, "", missing);
  for (const auto& [name, r] : provider.ResourcesMap) {
    const std::string owner = "resource " + name;
    if (r.Description.empty()) missing.push_back(owner + ": (the type)");
    if (r.IdDescription.empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  for (const auto& [name, r] : provider.DataSourcesMap) {
    const std::string owner = "data source " + name;
    if (r.Description.empty()) missing.push_back(owner + ": (the type)");
    if (r.IdDescription.empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " without a description:\n" << Lines(missing);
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
      {R"({"OSID":1,"v6_networks":[]})", "`OSID` (`v6_networks` holds no text and matches nothing)."},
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
