// The nimbo_bare_metal_server lookup against a local server: selection by
// filter (text and integer keys), what it sets, and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup_fixture.h"

namespace nimbo {
namespace {

using testing::Filter;
using tfsdk::schema::ResourceData;

// Two bare-metal servers, their integers in the kinds the service mixes.
const char* kBareMetal = R"({
  "900001": {"SUBID": "900001", "os": "Debian 12 x64", "ram": "32768 MB", "disk": "2x 240 GB SSD",
    "main_ip": "198.18.1.5", "cpu_count": 4, "location": "New Jersey", "DCID": "1",
    "default_password": "pw", "date_created": "2024-01-01 00:00:00", "status": "active",
    "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1", "METALPLANID": 100,
    "v6_networks": [], "label": "metal", "tag": "blue", "OSID": "230", "APPID": "0"},
  "900002": {"SUBID": 900002, "DCID": 9, "cpu_count": "8", "METALPLANID": "101", "label": "metal2",
    "tag": "green", "main_ip": "198.18.1.6"}})";

class BareMetalServerLookups : public testing::LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    server_.SetReply("/v1/baremetal/list", {200, kBareMetal});
  }
};

TEST_F(BareMetalServerLookups, BareMetalServerByLabelSetsItsRecord) {
  auto r = Read(dataSourceNimboBareMetalServer(), {{"label", {"metal"}}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.id, "900001");
  const ResourceData& d = *r.data;
  EXPECT_EQ(d.GetInt("region_id"), 1);
  EXPECT_EQ(d.GetInt("plan_id"), 100);
  EXPECT_EQ(d.GetInt("cpu_count"), 4);
  EXPECT_EQ(d.GetString("location"), "New Jersey");
  EXPECT_EQ(d.GetString("os_id"), "230");
  EXPECT_EQ(d.GetString("default_password"), "pw");
  EXPECT_TRUE(dataSourceNimboBareMetalServer().Schema.at("default_password").Sensitive);
}

// Which record a filter keeps: region IDs held as integers match "1".
TEST_F(BareMetalServerLookups, Selection) {
  struct Case {
    std::string name;
    std::vector<Filter> filters;
    std::string id;  // "" : fails with `error`
    std::string error;
  } cases[] = {
      {"bare metal by DCID", {{"DCID", {"1"}}}, "900001", ""},
      {"bare metal by DCID sent as a number", {{"DCID", {"9"}}}, "900002", ""},
      {"bare metal by plan and CPUs",
       {{"METALPLANID", {"101"}}, {"cpu_count", {"8"}}},
       "900002",
       ""},
      {"bare metal by ID sent as a number", {{"SUBID", {"900002"}}}, "900002", ""},
      {"bare metal by tag", {{"tag", {"green"}}}, "900002", ""},
      {"two bare-metal servers", {{"DCID", {"1", "9"}}}, "", std::string(kTooManyResults)},
      {"bare metal v6 networks never match", {{"v6_networks", {""}}}, "", std::string(kNoResults)},
      {"letter case matters", {{"label", {"METAL"}}}, "", std::string(kNoResults)},
  };
  for (const auto& c : cases) {
    auto r = Read(dataSourceNimboBareMetalServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.id, c.id) << c.name;
  }
}

TEST_F(BareMetalServerLookups, Failures) {
  struct Case {
    nimbokit::testing::Reply reply;
    std::vector<Filter> filters;
    std::string error;
  } cases[] = {
      {{500, "boom"}, {{"label", {"web"}}}, "Error getting bare metal servers: boom"},
      {{200, "[]"}, {{"label", {"web"}}}, std::string(kNoResults)},
      {{200, kBareMetal}, {}, "issue with filter: false"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/baremetal/list", c.reply);
    auto r = Read(dataSourceNimboBareMetalServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.error;
    EXPECT_EQ(r.id, "") << c.error;
  }
}

}  // namespace
}  // namespace nimbo
