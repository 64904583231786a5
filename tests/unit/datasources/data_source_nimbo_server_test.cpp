// The nimbo_server lookup against a local server: selection by filter,
// what it sets, and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup_fixture.h"

namespace nimbo {
namespace {

using testing::Filter;
using tfsdk::schema::ResourceData;

// Two instances in region "1" and "9"; the first with two IPv6 networks.
const char* kServers = R"({
  "576965": {"SUBID": "576965", "os": "Debian 12 x64", "ram": "1024 MB", "disk": "Virtual 25 GB",
    "main_ip": "198.18.0.10", "vcpu_count": "1", "location": "New Jersey", "DCID": "1",
    "default_password": "pw1", "date_created": "2024-01-01 00:00:00", "pending_charges": "0.01",
    "status": "active", "cost_per_month": "5.00", "current_bandwidth_gb": 1.5,
    "allowed_bandwidth_gb": "1000", "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1",
    "power_status": "running", "server_state": "ok", "VPSPLANID": "201",
    "v6_networks": [{"v6_network": "2001:db8:1::", "v6_main_ip": "2001:db8:1::100", "v6_network_size": "64"},
                    {"v6_network": "2001:db8:2::", "v6_main_ip": "2001:db8:2::100", "v6_network_size": "48"}],
    "label": "web", "internal_ip": "", "kvm_url": "https://kvm/1", "auto_backups": "no",
    "tag": "blue", "OSID": "230", "APPID": "0", "FIREWALLGROUPID": "0"},
  "576966": {"SUBID": "576966", "DCID": "9", "label": "db", "tag": "blue", "main_ip": "198.18.0.11",
    "current_bandwidth_gb": 0, "v6_networks": []}})";

class ServerLookups : public testing::LookupTest {
 protected:
  void SetUp() override {
    LookupTest::SetUp();
    server_.SetReply("/v1/server/list", {200, kServers});
  }
};

TEST_F(ServerLookups, ServerByLabelSetsItsRecord) {
  auto r = Read(dataSourceNimboServer(), {{"label", {"web"}}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.id, "576965");
  const ResourceData& d = *r.data;
  EXPECT_EQ(d.GetString("region_id"), "1");
  EXPECT_EQ(d.GetString("plan_id"), "201");
  EXPECT_EQ(d.GetString("vps_cpu_count"), "1");
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");
  EXPECT_EQ(d.GetString("cost_per_month"), "5.00");
  EXPECT_DOUBLE_EQ(d.GetFloat("current_bandwidth"), 1.5);
  EXPECT_EQ(d.GetString("default_password"), "pw1");
  EXPECT_EQ(d.GetString("firewall_group_id"), "0");
  // Both IPv6 networks, in the record's order.
  EXPECT_EQ(d.GetInt("v6_networks.#"), 2);
  EXPECT_EQ(d.GetString("v6_networks.0.v6_network"), "2001:db8:1::");
  EXPECT_EQ(d.GetString("v6_networks.1.v6_network_size"), "48");
  EXPECT_TRUE(dataSourceNimboServer().Schema.at("default_password").Sensitive);

  auto without_v6 = Read(dataSourceNimboServer(), {{"label", {"db"}}});
  ASSERT_EQ(without_v6.error, "");
  EXPECT_EQ(without_v6.data->GetInt("v6_networks.#"), 0);
  EXPECT_EQ(without_v6.data->written().count("v6_networks"), 1u) << "an empty list is set";
}

// Which record a filter keeps: region IDs held as text match "1".
TEST_F(ServerLookups, Selection) {
  struct Case {
    std::string name;
    std::vector<Filter> filters;
    std::string id;  // "" : fails with `error`
    std::string error;
  } cases[] = {
      {"instance by DCID", {{"DCID", {"1"}}}, "576965", ""},
      {"instance by main IP", {{"main_ip", {"198.18.0.11"}}}, "576966", ""},
      {"instance by bandwidth number", {{"current_bandwidth_gb", {"1.5"}}}, "576965", ""},
      {"instance tag and label", {{"tag", {"blue"}}, {"label", {"db", "x"}}}, "576966", ""},
      {"two instances with the tag", {{"tag", {"blue"}}}, "", std::string(kTooManyResults)},
      {"instance v6 networks never match", {{"v6_networks", {"[]"}}}, "", std::string(kNoResults)},
  };
  for (const auto& c : cases) {
    auto r = Read(dataSourceNimboServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.id, c.id) << c.name;
  }
}

// An instance listed twice is judged by its last record, wherever its
// first stood; the records a filter refuses are dropped while the listing
// is read, and the outcome is still that of the whole listing.
TEST_F(ServerLookups, AnInstanceListedTwiceIsJudgedByItsLastRecord) {
  server_.SetReply("/v1/server/list", {200, R"({"1": {"SUBID": "1", "label": "web", "tag": "a"},
                             "2": {"SUBID": "2", "label": "db", "tag": "a"},
                             "1": {"SUBID": "1", "label": "old", "tag": "b"},
                             "3": {"SUBID": "3", "label": "web", "tag": "b"},
                             "2": {"SUBID": "2", "label": "web", "tag": "b"}})"});
  struct Case {
    std::vector<Filter> filters;
    std::string id;
    std::string error;
  } cases[] = {
      {{{"label", {"old"}}}, "1", ""},
      {{{"label", {"db"}}}, "", std::string(kNoResults)},
      {{{"label", {"web"}}}, "", std::string(kTooManyResults)},
      {{{"tag", {"a"}}}, "", std::string(kNoResults)},
      {{{"label", {"web"}}, {"SUBID", {"2"}}}, "2", ""},
  };
  for (const auto& c : cases) {
    auto r = Read(dataSourceNimboServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.filters[0].values[0];
    EXPECT_EQ(r.id, c.id) << c.filters[0].values[0];
  }
}

TEST_F(ServerLookups, Failures) {
  server_.SetReply("/v1/server/list", {500, "boom"});
  auto r = Read(dataSourceNimboServer(), {{"label", {"web"}}});
  EXPECT_EQ(r.error, "Error getting servers: boom");
  EXPECT_EQ(r.id, "");
}

}  // namespace
}  // namespace nimbo
