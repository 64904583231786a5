// The nimbo_firewall_group lookup: selection by its text and count keys.
#include <gtest/gtest.h>

#include <string>

#include "simulated_provider.h"

namespace nimbo {
namespace {

using testing::DataSources;
using testing::json;
using testing::kKey;
using testing::ReadResult;

TEST_F(DataSources, FirewallGroupByItsKeys) {
  auto create = [](const std::string& description) {
    auto res = Control().Post("/v1/firewall/group_create", {{"Api-Key", kKey}},
                              "description=" + description, "application/x-www-form-urlencoded");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body).value("FIREWALLGROUPID", "") : "";
  };
  const std::string web = create("web");
  create("db");
  ReadResult r = Read("nimbo_firewall_group", {{"description", {"web"}}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.state["id"], web);
  EXPECT_EQ(r.state["description"], "web");
  EXPECT_EQ(r.state["rule_count"], 0);
  EXPECT_EQ(r.state["max_rule_count"], 50);
  EXPECT_TRUE(r.state["date_created"].is_string() && r.state["date_modified"].is_string());
  // The counts render as plain numbers.
  EXPECT_EQ(Read("nimbo_firewall_group", {{"FIREWALLGROUPID", {web}}, {"max_rule_count", {"50"}}})
                .state["id"],
            web);
  EXPECT_EQ(Read("nimbo_firewall_group", {{"instance_count", {"0"}}}).error,
            "your search returned too many results. Please refine your search to be more "
            "specific");
}

}  // namespace
}  // namespace nimbo
