// Every attribute and block of the provider's configuration and of every
// registered type carries a description, so `terraform providers schema
// -json`, editors and the generated docs have something to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    if (idDescription(name, true).empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  for (const auto& [name, r] : provider.DataSourcesMap) {
    const std::string owner = "data source " + name;
    if (r.Description.empty()) missing.push_back(owner + ": (the type)");
    if (idDescription(name, false).empty()) missing.push_back(owner + ": id");
    CollectMissing(owner, r.Schema, "", missing);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " without a description:\n" << Lines(missing);
}

}  // namespace
}  // namespace nimbo
