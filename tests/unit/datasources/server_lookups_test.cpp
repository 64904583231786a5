// The nimbo_server and nimbo_bare_metal_server lookups against a local
// server: selection by filter (text and integer keys), what they set, and
// their failures.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../nimbokit/test_server.h"
#include "nimbo/config.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/data_sources.h"
#include "tfsdk/schema/lowering.h"

namespace nimbo {
namespace {

using nimbokit::testing::RecordingServer;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// One `filter` block. A record passes a filter when its field `name` equals one of `values`, and
// it must pass every filter given: tag "blue" with label "db" or "x" keeps 576966 alone, although
// both instances are tagged "blue".
struct Filter {
  std::string name;
  std::vector<std::string> values;
};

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

// Two bare-metal servers, their integers in the kinds the service mixes.
const char* kBareMetal = R"({
  "900001": {"SUBID": "900001", "os": "Debian 12 x64", "ram": "32768 MB", "disk": "2x 240 GB SSD",
    "main_ip": "198.18.1.5", "cpu_count": 4, "location": "New Jersey", "DCID": "1",
    "default_password": "pw", "date_created": "2024-01-01 00:00:00", "status": "active",
    "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1", "METALPLANID": 100,
    "v6_networks": [], "label": "metal", "tag": "blue", "OSID": "230", "APPID": "0"},
  "900002": {"SUBID": 900002, "DCID": 9, "cpu_count": "8", "METALPLANID": "101", "label": "metal2",
    "tag": "green", "main_ip": "198.18.1.6"}})";

class ServerLookups : public ::testing::Test {
 protected:
  // Builds by hand the shared value that a configured provider hands to its reads. Both listings
  // are set before each test, and the fixture is new for each test, so a reply replaced in one
  // test does not reach the next.
  void SetUp() override {
    auto api = nimbokit::NewClient(nullptr, "KEY");
    // A fatal failure here makes gtest skip the test body, so no lookup runs against a client
    // without its address.
    ASSERT_TRUE(api->SetBaseURL(server_.url()).ok());
    // Without this the client would pace its calls and slow the tests down.
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    meta_ = tfsdk::schema::Meta::Of(shared);
    server_.SetReply("/v1/server/list", {200, kServers});
    server_.SetReply("/v1/baremetal/list", {200, kBareMetal});
  }

  // What a lookup left behind. `error` is empty on success and `id` is empty on failure; `data`
  // owns the attributes, so they can be read after Read returns.
  struct Outcome {
    std::string error;
    std::string id;
    std::unique_ptr<ResourceData> data;
  };

  // Runs one lookup directly on `source`: derives the object type from its schema, builds a config
  // holding the filter blocks, and calls the source's own read function with the client from
  // SetUp.
  Outcome Read(const tfsdk::schema::Resource& source, const std::vector<Filter>& filters) {
    schema_ = tfsdk::schema::WithImplicitId(source.Schema);
    const Type type = tfsdk::schema::ObjectType(schema_);
    // The block type is taken from the schema, so the values built below have the type that the
    // lookup's own `filter` attribute declares.
    const Type block = type.attributes().at("filter").element();
    std::vector<Value> blocks;
    for (const auto& f : filters) {
      std::vector<Value> values;
      for (const auto& v : f.values) values.push_back(Value::String(v));
      blocks.push_back(
          Value::Object(block, {{"name", Value::String(f.name)},
                                {"values", Value::List(Type::String(), std::move(values))}}));
    }
    std::map<std::string, Value> attrs;
    // With no filters the attribute is left out altogether instead of being set to an empty set.
    // The last case of Failures relies on this to reach the error for a lookup without a filter.
    if (!filters.empty()) attrs["filter"] = Value::Set(block, std::move(blocks));
    const Value config = Value::Object(type, attrs);
    Outcome out;
    // A lookup starts from nothing, hence the null first value; the same config serves for both
    // values after it.
    out.data = std::make_unique<ResourceData>(schema_, Value::Null(type), config, config);
    out.error = source.Read(*out.data, meta_).message();
    // Taken after the read, which is what sets the ID. A failed lookup is expected to leave it
    // empty.
    out.id = out.data->Id();
    return out;
  }

  RecordingServer server_;
  tfsdk::schema::Meta meta_;
  // Filled again by each Read, so it describes the source read last. As a member it outlives the
  // call that filled it.
  tfsdk::schema::SchemaMap schema_;
};

// The record's keys and the attribute names differ: DCID arrives as region_id, VPSPLANID as
// plan_id and vcpu_count as vps_cpu_count. Most of the instance's numbers stay text, so "5.00"
// keeps its zeros.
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
  // The record holds this one as a JSON number, not as text, and it is read back as a float.
  EXPECT_DOUBLE_EQ(d.GetFloat("current_bandwidth"), 1.5);
  EXPECT_EQ(d.GetString("default_password"), "pw1");
  EXPECT_EQ(d.GetString("firewall_group_id"), "0");
  // Both IPv6 networks, in the record's order.
  EXPECT_EQ(d.GetInt("v6_networks.#"), 2);
  // In these paths the index counts from 0, and `#` in place of an index gives the length of the
  // list.
  EXPECT_EQ(d.GetString("v6_networks.0.v6_network"), "2001:db8:1::");
  EXPECT_EQ(d.GetString("v6_networks.1.v6_network_size"), "48");
  EXPECT_TRUE(dataSourceNimboServer().Schema.at("default_password").Sensitive);

  // The second instance has few fields and an empty network list, so this also shows that a sparse
  // record does not fail the lookup.
  auto without_v6 = Read(dataSourceNimboServer(), {{"label", {"db"}}});
  ASSERT_EQ(without_v6.error, "");
  EXPECT_EQ(without_v6.data->GetInt("v6_networks.#"), 0);
  // A count of 0 does not show by itself that the lookup set the list, so the written attributes
  // are checked as well.
  EXPECT_EQ(without_v6.data->written().count("v6_networks"), 1u) << "an empty list is set";
}

// Unlike the instance lookup, this one sets region, plan and CPU count as integers, whichever JSON
// kind the record used: DCID is the text "1" and METALPLANID the number 100, yet both read back
// through GetInt. OSID stays text.
TEST_F(ServerLookups, BareMetalServerByLabelSetsItsRecord) {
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

// Which record a filter keeps, for both kinds: region IDs held as text by
// instances and as integers by bare metal both match "1".
TEST_F(ServerLookups, Selection) {
  // Filter values are compared as text, whatever JSON kind the field has: "1.5" finds the number
  // 1.5 and "900002" the number 900002. Lists do not match even when the value spells out "[]".
  // Exactly one record must remain: DCID "1" or "9" keeps both bare-metal servers and so fails.
  struct Case {
    std::string name;
    bool bare_metal;
    std::vector<Filter> filters;
    std::string id;  // "" : fails with `error`
    std::string error;
  } cases[] = {
      {"instance by DCID", false, {{"DCID", {"1"}}}, "576965", ""},
      {"instance by main IP", false, {{"main_ip", {"198.18.0.11"}}}, "576966", ""},
      {"instance by bandwidth number", false, {{"current_bandwidth_gb", {"1.5"}}}, "576965", ""},
      {"instance tag and label", false, {{"tag", {"blue"}}, {"label", {"db", "x"}}}, "576966", ""},
      {"two instances with the tag", false, {{"tag", {"blue"}}}, "", std::string(kTooManyResults)},
      {"instance v6 networks never match",
       false,
       {{"v6_networks", {"[]"}}},
       "",
       std::string(kNoResults)},
      {"bare metal by DCID", true, {{"DCID", {"1"}}}, "900001", ""},
      {"bare metal by DCID sent as a number", true, {{"DCID", {"9"}}}, "900002", ""},
      {"bare metal by plan and CPUs",
       true,
       {{"METALPLANID", {"101"}}, {"cpu_count", {"8"}}},
       "900002",
       ""},
      {"bare metal by ID sent as a number", true, {{"SUBID", {"900002"}}}, "900002", ""},
      {"bare metal by tag", true, {{"tag", {"green"}}}, "900002", ""},
      {"two bare-metal servers", true, {{"DCID", {"1", "9"}}}, "", std::string(kTooManyResults)},
      {"bare metal v6 networks never match",
       true,
       {{"v6_networks", {""}}},
       "",
       std::string(kNoResults)},
      {"letter case matters", true, {{"label", {"METAL"}}}, "", std::string(kNoResults)},
  };
  for (const auto& c : cases) {
    auto r =
        Read(c.bare_metal ? dataSourceNimboBareMetalServer() : dataSourceNimboServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.name;
    // Checked for failing cases too: a lookup that finds no record, or two, must not leave an ID.
    EXPECT_EQ(r.id, c.id) << c.name;
  }
}

// An instance listed twice is judged by its last record, wherever its
// first stood; the records a filter refuses are dropped while the listing
// is read, and the outcome is still that of the whole listing.
TEST_F(ServerLookups, AnInstanceListedTwiceIsJudgedByItsLastRecord) {
  // Judged by their last records, 1 is old/b, 2 is web/b and 3 is web/b. So "db" and tag "a",
  // found only in replaced records, match nothing, while "web" matches 2 and 3 and is too many
  // until SUBID narrows it to 2.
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
    // The first filter value labels a failure, so each case needs at least one filter with one
    // value.
    EXPECT_EQ(r.error, c.error) << c.filters[0].values[0];
    EXPECT_EQ(r.id, c.id) << c.filters[0].values[0];
  }
}

// A failed listing is reported with a prefix for the kind of server, followed by the reply's body.
// An empty JSON array counts as an empty listing, not as a malformed one. A missing filter is an
// error even when the listing itself is good.
TEST_F(ServerLookups, Failures) {
  struct Case {
    bool bare_metal;
    std::string path;
    nimbokit::testing::Reply reply;
    std::vector<Filter> filters;
    std::string error;
  } cases[] = {
      {false,
       "/v1/server/list",
       {500, "boom"},
       {{"label", {"web"}}},
       "Error getting servers: boom"},
      {true,
       "/v1/baremetal/list",
       {500, "boom"},
       {{"label", {"web"}}},
       "Error getting bare metal servers: boom"},
      {true, "/v1/baremetal/list", {200, "[]"}, {{"label", {"web"}}}, std::string(kNoResults)},
      {true, "/v1/baremetal/list", {200, kBareMetal}, {}, "issue with filter: false"},
  };
  for (const auto& c : cases) {
    // The server is shared by the cases and keeps the last reply set for a path, so each case sets
    // its own; the last one has to put the full listing back after "[]".
    server_.SetReply(c.path, c.reply);
    auto r =
        Read(c.bare_metal ? dataSourceNimboBareMetalServer() : dataSourceNimboServer(), c.filters);
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.id, "") << c.path;
  }
}

}  // namespace
}  // namespace nimbo
