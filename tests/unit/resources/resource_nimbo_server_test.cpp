// The nimbo_server resource's callbacks against a local server: the
// install-source rule, what read writes and when it drops the object, the
// order of update steps, delete, and create with its waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_server.h"
#include "nimbo/server_common.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

using testing::Attrs;

// The type under test, as the framework hands it to its callbacks.
const testing::Kind& Server() {
  static const auto* kind = new testing::Kind(resourceNimboServer());
  return *kind;
}

Value Strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (auto& s : items) values.push_back(Value::String(std::move(s)));
  return Value::List(Type::String(), std::move(values));
}

const Attrs kBase = {{"region_id", Value::Int(1)}, {"plan_id", Value::Int(201)}};

Attrs With(Attrs extra) {
  Attrs a = kBase;
  for (auto& [k, v] : extra) a[k] = v;
  return a;
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, X sensitive.
TEST(ServerSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"region_id", V::kInt, "R N"},
      {"plan_id", V::kInt, "R N"},
      {"iso_id", V::kInt, "O C N"},
      {"script_id", V::kString, "O C N"},
      {"enable_ipv6", V::kBool, "O C N"},
      {"enable_private_network", V::kBool, "O C N"},
      {"network_ids", V::kList, "O C"},
      {"label", V::kString, "O C"},
      {"ssh_key_ids", V::kList, "O N"},
      {"auto_backup", V::kBool, "O C"},
      {"app_id", V::kInt, "O C"},
      {"os_id", V::kInt, "O C"},
      {"snapshot_id", V::kString, "O C N"},
      {"user_data", V::kString, "O C"},
      {"notify_activate", V::kBool, "O C N"},
      {"ddos_protection", V::kBool, "O C"},
      {"hostname", V::kString, "O C"},
      {"tag", V::kString, "O C"},
      {"firewall_group_id", V::kString, "O C"},
      {"os", V::kString, "C"},
      {"ram", V::kString, "C"},
      {"disk", V::kString, "C"},
      {"main_ip", V::kString, "C"},
      {"vps_cpu_count", V::kString, "C"},
      {"location", V::kString, "C"},
      {"default_password", V::kString, "C X"},
      {"date_created", V::kString, "C"},
      {"pending_charges", V::kString, "C"},
      {"status", V::kString, "C"},
      {"cost_per_month", V::kString, "C"},
      {"current_bandwidth", V::kFloat, "C"},
      {"allowed_bandwidth", V::kString, "C"},
      {"netmask_v4", V::kString, "C"},
      {"gateway_v4", V::kString, "C"},
      {"power_status", V::kString, "C"},
      {"server_state", V::kString, "C"},
      {"v6_networks", V::kList, "C"},
      {"internal_ip", V::kString, "C"},
      {"kvm_url", V::kString, "C"},
      {"network_macs", V::kMap, "C"},
      {"network_ips", V::kMap, "C"},
  };
  const auto schema = resourceNimboServer().Schema;
  EXPECT_EQ(schema.size(), std::size(rows));
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    std::string flags;
    for (auto [on, letter] : {std::pair{s.Required, "R"},
                              {s.Optional, "O"},
                              {s.Computed, "C"},
                              {s.ForceNew, "N"},
                              {s.Sensitive, "X"}}) {
      if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
    }
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(flags, row.flags) << row.name;
  }
}

TEST(ServerInstallSource, OneSourceDecidesTheOSID) {
  struct Case {
    std::string name;
    Attrs config;
    int64_t os_id;
    std::string app_id;
    int64_t iso_id;
    std::string snapshot_id;
  } cases[] = {
      {"os", With({{"os_id", Value::Int(230)}}), 230, "", 0, ""},
      {"application", With({{"app_id", Value::Int(5)}}), 186, "5", 0, ""},
      {"iso", With({{"iso_id", Value::Int(24)}}), 159, "", 24, ""},
      {"snapshot", With({{"snapshot_id", Value::String("5f0e")}}), 164, "", 0, "5f0e"},
      // Zero values count as not set: os_id with an app_id of 0 is an OS install.
      {"zero app_id", With({{"os_id", Value::Int(230)}, {"app_id", Value::Int(0)}}), 230, "", 0,
       ""},
      {"empty snapshot", With({{"app_id", Value::Int(2)}, {"snapshot_id", Value::String("")}}), 186,
       "2", 0, ""},
      // Beside its source, the OS ID the service records for that install
      // (what a read holds, and so a generated configuration) is no second
      // source.
      {"application, as read back", With({{"app_id", Value::Int(5)}, {"os_id", Value::Int(186)}}),
       186, "5", 0, ""},
      {"iso, as read back", With({{"iso_id", Value::Int(24)}, {"os_id", Value::Int(159)}}), 159, "",
       24, ""},
      {"snapshot, as read back",
       With({{"snapshot_id", Value::String("5f0e")}, {"os_id", Value::Int(164)}}), 164, "", 0,
       "5f0e"},
  };
  for (const auto& c : cases) {
    ResourceData d = Server().ForCreate(c.config);
    auto r = serverCreateRequest(d);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->OsID, c.os_id) << c.name;
    EXPECT_EQ(r->Options.AppID, c.app_id) << c.name;
    EXPECT_EQ(r->Options.IsoID, c.iso_id) << c.name;
    EXPECT_EQ(r->Options.SnapshotID, c.snapshot_id) << c.name;
    EXPECT_EQ(r->RegionID, 1) << c.name;
    EXPECT_EQ(r->PlanID, 201) << c.name;
  }
}

// Refused before anything is sent, and already at validation, on the
// attribute to change.
TEST(ServerInstallSource, RefusedCombinations) {
  struct Case {
    Attrs config;
    std::string message;
    std::string attribute;  // of the validation error; "" = the block
  } cases[] = {
      {kBase, "Error occurred while getting your intended os type", ""},
      {With({{"os_id", Value::Int(0)}}), "Error occurred while getting your intended os type", ""},
      {With({{"app_id", Value::Int(5)}, {"iso_id", Value::Int(24)}}),
       "Too many options have been selected : [app_id iso_id] : please select one", "iso_id"},
      {With({{"app_id", Value::Int(5)},
             {"iso_id", Value::Int(24)},
             {"snapshot_id", Value::String("s")},
             {"os_id", Value::Int(230)}}),
       "Too many options have been selected : [app_id iso_id snapshot_id] : please select one",
       "snapshot_id"},
      {With({{"snapshot_id", Value::String("s")}, {"os_id", Value::Int(230)}}),
       "Please do not set snapshot_id with os_id", "snapshot_id"},
      {With({{"app_id", Value::Int(1)}, {"os_id", Value::Int(230)}}),
       "Please do not set app_id with os_id", "app_id"},
      {With({{"iso_id", Value::Int(3)}, {"os_id", Value::Int(230)}}),
       "Please do not set iso_id with os_id", "iso_id"},
      // Another source's recorded OS ID is still a second source.
      {With({{"iso_id", Value::Int(3)}, {"os_id", Value::Int(186)}}),
       "Please do not set iso_id with os_id", "iso_id"},
  };
  for (const auto& c : cases) {
    ResourceData d = Server().ForCreate(c.config);
    auto r = serverCreateRequest(d);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    const ResourceData config = Server().ForLookup(c.config);
    auto errors = validateServerConfig(config);
    ASSERT_EQ(errors.size(), 1u) << c.message;
    EXPECT_EQ(errors[0].Message, c.message);
    EXPECT_EQ(errors[0].Attribute, c.attribute) << c.message;
  }
}

// At validation a value known only at apply decides nothing: what it could
// still make right is not refused; what it cannot is.
TEST(ServerInstallSource, ValidationSkipsWhatIsNotKnownYet) {
  const Value unknown_int = Value::Unknown(Type::Number());
  struct Case {
    Attrs config;
    std::string message;  // "" = accepted
  } cases[] = {
      {With({{"os_id", unknown_int}}), ""},
      {With({{"app_id", unknown_int}}), ""},
      {With({{"os_id", unknown_int}, {"app_id", Value::Int(1)}}), ""},
      {With({{"label", Value::Unknown(Type::String())}}),
       "Error occurred while getting your intended os type"},
      {With({{"os_id", Value::Int(230)}, {"iso_id", unknown_int}}), ""},
      {With({{"app_id", Value::Int(1)}, {"iso_id", Value::Int(2)}, {"os_id", unknown_int}}),
       "Too many options have been selected : [app_id iso_id] : please select one"},
      {With({{"snapshot_id", Value::String("s")},
             {"os_id", Value::Int(230)},
             {"app_id", unknown_int}}),
       "Please do not set snapshot_id with os_id"},
      {With({{"os_id", Value::Int(230)}}), ""},
  };
  for (const auto& c : cases) {
    const ResourceData config = Server().ForLookup(c.config);
    auto errors = validateServerConfig(config);
    EXPECT_EQ(errors.empty() ? "" : errors[0].Message, c.message);
  }
}

// The update rules name attributes of the schema, and only computed ones
// change without being configured.
TEST(ServerSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboServer()).message(), "");
}

TEST(ServerInstallSource, OptionsComeFromTheConfiguration) {
  ResourceData d = Server().ForCreate(With({{"os_id", Value::Int(230)},
                                            {"label", Value::String("web")},
                                            {"tag", Value::String("prod")},
                                            {"hostname", Value::String("h")},
                                            {"user_data", Value::String("#!/bin/sh")},
                                            {"script_id", Value::String("7")},
                                            {"firewall_group_id", Value::String("fw")},
                                            {"enable_ipv6", Value::Bool(true)},
                                            {"enable_private_network", Value::Bool(true)},
                                            {"auto_backup", Value::Bool(true)},
                                            {"notify_activate", Value::Bool(true)},
                                            {"ddos_protection", Value::Bool(true)},
                                            {"network_ids", Strings({"n2", "n1"})},
                                            {"ssh_key_ids", Strings({"k1", "k2"})}}));
  auto r = serverCreateRequest(d);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& o = r->Options;
  EXPECT_EQ(o.Label, "web");
  EXPECT_EQ(o.Tag, "prod");
  EXPECT_EQ(o.Hostname, "h");
  EXPECT_EQ(o.UserData, "#!/bin/sh");
  EXPECT_EQ(o.ScriptID, "7");
  EXPECT_EQ(o.FirewallGroupID, "fw");
  EXPECT_TRUE(o.EnableIPV6 && o.EnablePrivateNetwork && o.AutoBackups && o.NotifyActivate &&
              o.DDOSProtection);
  EXPECT_EQ(o.NetworkID, (std::vector<std::string>{"n2", "n1"}));
  EXPECT_EQ(o.SSHKeyIDs, (std::vector<std::string>{"k1", "k2"}));
}

TEST(ServerNetworkOrder, KnownOrderFirstThenSorted) {
  using PN = nimbokit::PrivateNetwork;
  const std::vector<PN> listed = {{"c", "", ""}, {"a", "", ""}, {"d", "", ""}, {"b", "", ""}};
  struct Case {
    std::vector<std::string> known, want;
  } cases[] = {
      {{}, {"a", "b", "c", "d"}},
      {{"d", "b"}, {"d", "b", "a", "c"}},
      {{"x", "c", "c"}, {"c", "a", "b", "d"}},  // unknown and repeated IDs do not appear
  };
  for (const auto& c : cases) EXPECT_EQ(orderNetworkIDs(listed, c.known), c.want);
  EXPECT_TRUE(orderNetworkIDs({}, {"a"}).empty());
}

const char* kServerRecord = R"({
  "SUBID": "576965", "os": "Debian 12 x64", "ram": "1024 MB", "disk": "Virtual 25 GB",
  "main_ip": "198.18.0.10", "vcpu_count": "1", "location": "New Jersey", "DCID": "1",
  "default_password": "pw", "date_created": "2024-01-01 00:00:00", "pending_charges": "0.01",
  "status": "active", "cost_per_month": "5.00", "current_bandwidth_gb": 1.5,
  "allowed_bandwidth_gb": "1000", "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1",
  "power_status": "running", "server_state": "ok", "VPSPLANID": "201",
  "v6_networks": [{"v6_network": "2001:db8::", "v6_main_ip": "2001:db8::1", "v6_network_size": "64"}],
  "label": "web", "internal_ip": "10.1.96.4", "kvm_url": "https://kvm.example/1",
  "auto_backups": "no", "tag": "prod", "OSID": "230", "APPID": "%APPID%", "FIREWALLGROUPID": "0"})";

std::string Record(const std::string& app_id = "0", const std::string& status = "active",
                   const std::string& power = "running") {
  std::string r = kServerRecord;
  auto put = [&](const std::string& key, const std::string& value) {
    r.replace(r.find(key), key.size(), value);
  };
  put("%APPID%", app_id);
  put("\"status\": \"active\"", "\"status\": \"" + status + "\"");
  put("\"power_status\": \"running\"", "\"power_status\": \"" + power + "\"");
  return r;
}

class ServerCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    meta_ = testing::MetaFor(server_.url());
    server_.SetReply({200, ""});
    server_.SetReply("/v1/server/list", {200, Record()});
    server_.SetReply("/v1/server/private_networks", {200, "[]"});
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }

  static ResourceData Stored(const Attrs& state, std::string id = "576965") {
    return Server().Stored(state, id);
  }

  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  FakeAPI server_;
  tfsdk::schema::Meta meta_;
  tfsdk::schema::Resource resource_ = resourceNimboServer();
};

TEST_F(ServerCallbacks, ReadWritesWhatTheServiceReports) {
  server_.SetReply(
      "/v1/server/private_networks",
      {200, R"({"net9": {"NETWORKID": "net9", "mac_address": "m9", "ip_address": "10.0.0.9"},
                             "net1": {"NETWORKID": "net1", "mac_address": "m1", "ip_address": "10.0.0.1"},
                             "net5": {"NETWORKID": "net5", "mac_address": "m5", "ip_address": "10.0.0.5"}})"});
  ResourceData d = Stored({{"network_ids", Strings({"net5", "net1"})}});
  ASSERT_FALSE(Run(resource_.Read, d));
  EXPECT_EQ(d.Id(), "576965");
  EXPECT_EQ(d.GetString("os"), "Debian 12 x64");
  EXPECT_EQ(d.GetString("vps_cpu_count"), "1");
  EXPECT_EQ(d.GetString("default_password"), "pw");
  EXPECT_DOUBLE_EQ(d.GetFloat("current_bandwidth"), 1.5);
  EXPECT_EQ(d.GetString("kvm_url"), "https://kvm.example/1");
  EXPECT_EQ(d.GetString("tag"), "prod");
  EXPECT_EQ(d.GetString("firewall_group_id"), "0");
  EXPECT_EQ(d.GetInt("region_id"), 1);
  EXPECT_EQ(d.GetInt("plan_id"), 201);
  EXPECT_EQ(d.GetInt("os_id"), 230);
  EXPECT_EQ(d.GetInt("app_id"), 0);
  // The stored order is kept; a network attached elsewhere comes after it.
  EXPECT_EQ(d.GetStringList("network_ids"), (std::vector<std::string>{"net5", "net1", "net9"}));
  EXPECT_EQ(d.GetStringMap("network_macs"),
            (std::map<std::string, std::string>{{"net1", "m1"}, {"net5", "m5"}, {"net9", "m9"}}));
  EXPECT_EQ(d.GetStringMap("network_ips").at("net9"), "10.0.0.9");
  EXPECT_EQ(d.GetString("v6_networks.0.v6_main_ip"), "2001:db8::1");
  EXPECT_EQ(d.GetString("v6_networks.0.v6_network_size"), "64");
  // What only the configuration knows is left alone.
  EXPECT_EQ(d.written().count("label"), 0u);
  EXPECT_EQ(d.written().count("user_data"), 0u);
  EXPECT_EQ(d.written().count("hostname"), 0u);
}

TEST_F(ServerCallbacks, ReadFailures) {
  struct Case {
    std::string name;
    std::string path;
    Reply reply;
    std::string message;  // "" : success
    std::string id_after;
  } cases[] = {
      {"gone", "/v1/server/list", {400, "Invalid server"}, "", ""},
      {"gone, longer text", "/v1/server/list", {412, "Invalid server.  Check SUBID"}, "", ""},
      {"an empty reply is no server", "/v1/server/list", {200, "[]"}, "", ""},
      {"another server's record is not this one",
       "/v1/server/list",
       {200, Record().replace(Record().find("576965"), 6, "576966")},
       "",
       ""},
      {"other failure",
       "/v1/server/list",
       {500, "boom"},
       "Error getting instance (576965): boom",
       "576965"},
      {"prefix only counts at the start",
       "/v1/server/list",
       {400, "An Invalid server"},
       "Error getting instance (576965): An Invalid server",
       "576965"},
      {"private networks",
       "/v1/server/private_networks",
       {500, "nope"},
       "Error getting private networks for server  576965 : nope",
       "576965"},
      {"non-decimal APPID",
       "/v1/server/list",
       {200, Record("5x")},
       "Error while getting appID for server : parsing \"5x\": invalid syntax",
       "576965"},
      {"empty APPID",
       "/v1/server/list",
       {200, Record("")},
       "Error while getting appID for server : parsing \"\": invalid syntax",
       "576965"},
      {"huge APPID",
       "/v1/server/list",
       {200, Record("99999999999999999999")},
       "Error while getting appID for server : parsing \"99999999999999999999\": value out of "
       "range",
       "576965"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/server/list", {200, Record()});
    server_.SetReply("/v1/server/private_networks", {200, "[]"});
    server_.SetReply(c.path, c.reply);
    ResourceData d = Stored({});
    tfsdk::Error err = Run(resource_.Read, d);
    EXPECT_EQ(err.message(), c.message) << c.name;
    EXPECT_EQ(bool(err), !c.message.empty()) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
}

TEST_F(ServerCallbacks, NonDecimalAPPIDStopsAfterEverythingElseIsSet) {
  server_.SetReply("/v1/server/list", {200, Record("abc")});
  ResourceData d = Stored({});
  EXPECT_TRUE(Run(resource_.Read, d));
  for (const char* key :
       {"os", "status", "v6_networks", "network_ids", "tag", "region_id", "plan_id", "os_id"}) {
    EXPECT_EQ(d.written().count(key), 1u) << key;
  }
  EXPECT_EQ(d.written().count("app_id"), 0u);
}

TEST_F(ServerCallbacks, UpdateStepsRunInTheirOrder) {
  const Attrs old_state = {
      {"label", Value::String("a")},          {"tag", Value::String("t")},
      {"network_ids", Strings({"na", "nb"})}, {"auto_backup", Value::Bool(false)},
      {"user_data", Value::String("u")},      {"firewall_group_id", Value::String("f")},
      {"hostname", Value::String("h")}};
  const Attrs new_state = {
      {"label", Value::String("a2")},         {"tag", Value::String("t2")},
      {"network_ids", Strings({"nb", "nc"})}, {"auto_backup", Value::Bool(true)},
      {"user_data", Value::String("v")},      {"firewall_group_id", Value::String("g")},
      {"hostname", Value::String("h2")}};
  ResourceData d = Server().ForUpdateAsPlanned(old_state, new_state, "576965");
  ASSERT_FALSE(Run(resource_.Update, d));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "POST /v1/server/backup_enable",
                         "POST /v1/server/set_user_data",
                         "POST /v1/server/firewall_group_set",
                         "POST /v1/server/tag_set",
                         "POST /v1/server/label_set",
                         "POST /v1/server/private_network_enable",
                         "POST /v1/server/private_network_disable",
                         "GET /v1/server/list",
                         "GET /v1/server/private_networks",
                     }));
  const auto received = server_.received();
  EXPECT_EQ(received[1].body, "SUBID=576965&userdata=dg%3D%3D");
  EXPECT_EQ(received[5].body, "NETWORKID=nc&SUBID=576965");
  EXPECT_EQ(received[6].body, "NETWORKID=na&SUBID=576965");
}

TEST_F(ServerCallbacks, UpdateLeavesAttributesPlannedUnknownAlone) {
  // Only the label is configured anew; what the configuration leaves out is
  // planned unknown and must not read as "clear it" (no detach, no OS change).
  const Attrs old_state = {
      {"label", Value::String("a")},      {"os_id", Value::Int(230)},
      {"app_id", Value::Int(0)},          {"firewall_group_id", Value::String("0")},
      {"auto_backup", Value::Bool(true)}, {"network_ids", Strings({"na"})}};
  Attrs planned = {{"label", Value::String("b")}};
  for (const char* key : {"os_id", "app_id", "firewall_group_id", "auto_backup", "network_ids"}) {
    planned[key] = Value::Unknown(Server().type.attributes().at(key));
  }
  ResourceData d(Server().schema, Server().Object(old_state), Server().Object(planned),
                 Server().Object({{"label", Value::String("b")}}));
  d.SetId("576965");
  ASSERT_FALSE(Run(resource_.Update, d));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/server/label_set", "GET /v1/server/list",
                                               "GET /v1/server/private_networks"}));
}

TEST_F(ServerCallbacks, UpdateStopsAtTheFirstFailure) {
  server_.SetReply("/v1/server/tag_set", {400, "Invalid tag"});
  const Attrs old_state = {{"label", Value::String("a")}, {"tag", Value::String("t")}};
  const Attrs new_state = {{"label", Value::String("b")}, {"tag", Value::String("u")}};
  ResourceData d = Server().ForUpdateAsPlanned(old_state, new_state, "576965");
  EXPECT_EQ(Run(resource_.Update, d).message(),
            "Error occured while updating tag for server 576965 : Invalid tag");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/server/tag_set"}));
}

TEST_F(ServerCallbacks, AppChangeWaitsAgain) {
  const Attrs old_state = {{"app_id", Value::Int(1)}, {"os_id", Value::Int(186)}};
  const Attrs new_state = {{"app_id", Value::Int(2)}, {"os_id", Value::Int(186)}};
  ResourceData d = Server().ForUpdateAsPlanned(old_state, new_state, "576965");
  ASSERT_FALSE(Run(resource_.Update, d));
  auto calls = Calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], "POST /v1/server/app_change");
  EXPECT_EQ(server_.received()[0].body, "APPID=2&SUBID=576965");
  // One look per wait (status, then power), then the final read.
  EXPECT_EQ(calls[1], "GET /v1/server/list");
  EXPECT_EQ(calls[2], "GET /v1/server/list");
  EXPECT_EQ(calls[3], "GET /v1/server/list");
  EXPECT_EQ(calls[4], "GET /v1/server/private_networks");
}

TEST_F(ServerCallbacks, UpdateStepRequestsAndFailures) {
  struct Case {
    std::string name;
    Attrs old_state, new_state;
    std::string fail_path;  // "" : nothing fails
    Reply fail;
    std::string first_call, first_body, message;
  } cases[] = {
      {"backups off",
       {{"auto_backup", Value::Bool(true)}},
       {{"auto_backup", Value::Bool(false)}},
       "",
       {},
       "POST /v1/server/backup_disable",
       "SUBID=576965",
       ""},
      {"backups off fails",
       {{"auto_backup", Value::Bool(true)}},
       {{"auto_backup", Value::Bool(false)}},
       "/v1/server/backup_disable",
       {500, "x"},
       "POST /v1/server/backup_disable",
       "SUBID=576965",
       "Error occured while disabling auto_backup for server 576965 : x"},
      {"backups on fails",
       {{"auto_backup", Value::Bool(false)}},
       {{"auto_backup", Value::Bool(true)}},
       "/v1/server/backup_enable",
       {500, "x"},
       "POST /v1/server/backup_enable",
       "SUBID=576965",
       "Error occured while enabling auto_backup for server 576965 : x"},
      {"os change",
       {{"os_id", Value::Int(230)}},
       {{"os_id", Value::Int(167)}},
       "",
       {},
       "POST /v1/server/os_change",
       "OSID=167&SUBID=576965",
       ""},
      {"os change fails",
       {{"os_id", Value::Int(230)}},
       {{"os_id", Value::Int(167)}},
       "/v1/server/os_change",
       {400, "no"},
       "POST /v1/server/os_change",
       "OSID=167&SUBID=576965",
       "Error occured while updating os_id for server 576965 : no"},
      {"wait after os change fails",
       {{"os_id", Value::Int(230)}},
       {{"os_id", Value::Int(167)}},
       "/v1/server/list",
       {500, "gone"},
       "POST /v1/server/os_change",
       "OSID=167&SUBID=576965",
       "Error while waiting for Server 576965 to be in a active state : Error retrieving Server "
       "576965 : gone"},
      {"app change fails",
       {{"app_id", Value::Int(1)}},
       {{"app_id", Value::Int(2)}},
       "/v1/server/app_change",
       {400, "no"},
       "POST /v1/server/app_change",
       "APPID=2&SUBID=576965",
       "Error occured while updating app_id for server 576965 : no"},
      {"user data cleared",
       {{"user_data", Value::String("u")}},
       {{"user_data", Value::String("")}},
       "",
       {},
       "POST /v1/server/set_user_data",
       "SUBID=576965&userdata=",
       ""},
      {"user data fails",
       {{"user_data", Value::String("u")}},
       {{"user_data", Value::String("v")}},
       "/v1/server/set_user_data",
       {400, "no"},
       "POST /v1/server/set_user_data",
       "SUBID=576965&userdata=dg%3D%3D",
       "Error occured while updating user_data for server 576965 : no"},
      {"firewall group fails",
       {{"firewall_group_id", Value::String("f")}},
       {{"firewall_group_id", Value::String("g")}},
       "/v1/server/firewall_group_set",
       {400, "no"},
       "POST /v1/server/firewall_group_set",
       "FIREWALLGROUPID=g&SUBID=576965",
       "Error occured while updating firewall_group_id for server 576965 : no"},
      {"label fails",
       {{"label", Value::String("a")}},
       {{"label", Value::String("b")}},
       "/v1/server/label_set",
       {400, "no"},
       "POST /v1/server/label_set",
       "SUBID=576965&label=b",
       "Error occured while updating label for server 576965 : no"},
      {"attach fails",
       {{"network_ids", Strings({"na"})}},
       {{"network_ids", Strings({"nb"})}},
       "/v1/server/private_network_enable",
       {400, "no"},
       "POST /v1/server/private_network_enable",
       "NETWORKID=nb&SUBID=576965",
       "Error attaching network id nb to server 576965 : no"},
      {"detach fails",
       {{"network_ids", Strings({"na", "nb"})}},
       {{"network_ids", Strings({"nb"})}},
       "/v1/server/private_network_disable",
       {400, "no"},
       "POST /v1/server/private_network_disable",
       "NETWORKID=na&SUBID=576965",
       "Error detaching network id na from server 576965 : no"},
      {"hostname and ddos protection send nothing",
       {{"hostname", Value::String("a")}, {"ddos_protection", Value::Bool(false)}},
       {{"hostname", Value::String("b")}, {"ddos_protection", Value::Bool(true)}},
       "",
       {},
       "GET /v1/server/list",
       "",
       ""},
  };
  for (const auto& c : cases) {
    FakeAPI server;
    const tfsdk::schema::Meta meta = testing::MetaFor(server.url());
    server.SetReply({200, ""});
    server.SetReply("/v1/server/list", {200, Record()});
    server.SetReply("/v1/server/private_networks", {200, "[]"});
    if (!c.fail_path.empty()) server.SetReply(c.fail_path, c.fail);
    ResourceData d = Server().ForUpdateAsPlanned(c.old_state, c.new_state, "576965");
    EXPECT_EQ(resource_.Update(d, meta).message(), c.message) << c.name;
    const auto received = server.received();
    ASSERT_FALSE(received.empty()) << c.name;
    EXPECT_EQ(received[0].method + " " + received[0].path, c.first_call) << c.name;
    if (!c.first_body.empty()) {
      EXPECT_EQ(received[0].body, c.first_body) << c.name;
    }
  }
}

TEST_F(ServerCallbacks, RefreshReportsTheWatchedField) {
  server_.SetReply("/v1/server/list", {200, Record("0", "installing", "stopped")});
  ResourceData d = Stored({});
  auto status = newServerStateRefresh(d, meta_, "status")();
  EXPECT_FALSE(status.Err);
  EXPECT_EQ(status.State, "installing");
  EXPECT_TRUE(status.Object.has_value());
  EXPECT_EQ(newServerStateRefresh(d, meta_, "power_status")().State, "stopped");
  // Any other field: no object, no state and no error.
  auto other = newServerStateRefresh(d, meta_, "label")();
  EXPECT_FALSE(other.Object.has_value());
  EXPECT_EQ(other.State, "");
  EXPECT_FALSE(other.Err);
  server_.SetReply("/v1/server/list", {400, "Invalid server."});
  EXPECT_EQ(newServerStateRefresh(d, meta_, "status")().Err.message(),
            "Error retrieving Server 576965 : Invalid server.");
}

TEST_F(ServerCallbacks, DeleteDetachesEveryNetworkThenDestroys) {
  server_.SetReply("/v1/server/private_networks",
                   {200, R"({"n2": {"NETWORKID": "n2"}, "n1": {"NETWORKID": "n1"}})"});
  ResourceData d = Stored({});
  ASSERT_FALSE(Run(resource_.Delete, d));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                "GET /v1/server/private_networks", "POST /v1/server/private_network_disable",
                "POST /v1/server/private_network_disable", "POST /v1/server/destroy"}));
  const auto received = server_.received();
  EXPECT_EQ(received[1].body, "NETWORKID=n2&SUBID=576965");
  EXPECT_EQ(received[2].body, "NETWORKID=n1&SUBID=576965");
  EXPECT_EQ(received[3].body, "SUBID=576965");
}

TEST_F(ServerCallbacks, DeleteFailures) {
  struct Case {
    std::string path;
    Reply reply;
    std::string message;
    size_t calls;
  } cases[] = {
      {"/v1/server/private_networks",
       {500, "x"},
       "Error grabbing private networks associated to server 576965 : x",
       1},
      {"/v1/server/private_network_disable",
       {400, "y"},
       "Error detaching network id n1 from server 576965 : y",
       2},  // not destroyed
      {"/v1/server/destroy", {500, "z"}, "Error destroying instance 576965 : z", 3},
  };
  for (const auto& c : cases) {
    FakeAPI server;
    const tfsdk::schema::Meta meta = testing::MetaFor(server.url());
    server.SetReply({200, ""});
    server.SetReply("/v1/server/private_networks", {200, R"({"n1": {"NETWORKID": "n1"}})"});
    server.SetReply(c.path, c.reply);
    ResourceData d = Stored({});
    EXPECT_EQ(resource_.Delete(d, meta).message(), c.message);
    EXPECT_EQ(server.received().size(), c.calls) << c.message;
  }
}

TEST_F(ServerCallbacks, CreateSendsTheSourceWaitsAndReads) {
  server_.SetReply("/v1/server/create", {200, R"({"SUBID": "576965"})"});
  server_.SetReply("/v1/server/list", {200, Record("5")});
  ResourceData d =
      Server().ForCreate(With({{"app_id", Value::Int(5)}, {"label", Value::String("web")}}));
  ASSERT_FALSE(Run(resource_.Create, d));
  EXPECT_EQ(d.Id(), "576965");
  const auto received = server_.received();
  ASSERT_GE(received.size(), 1u);
  EXPECT_EQ(received[0].body, "APPID=5&DCID=1&OSID=186&VPSPLANID=201&label=web&notify_activate=no");
  EXPECT_EQ(d.GetInt("os_id"), 230) << "what the service reports";
}

// A create reply that names no server fails at once: no wait, no read.
TEST_F(ServerCallbacks, CreateReplyWithoutAnIDStopsThere) {
  server_.SetReply("/v1/server/create", {200, "{}"});
  ResourceData d = Server().ForCreate(With({{"os_id", Value::Int(230)}}));
  EXPECT_EQ(Run(resource_.Create, d).message(),
            R"(Error creating server: the reply names no new object (no usable "SUBID"): {})");
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ServerCallbacks, CreateRefusesBadSourcesBeforeSending) {
  ResourceData d =
      Server().ForCreate(With({{"snapshot_id", Value::String("s")}, {"os_id", Value::Int(1)}}));
  EXPECT_EQ(Run(resource_.Create, d).message(), "Please do not set snapshot_id with os_id");
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ServerCallbacks, CreateWaitFailuresKeepTheID) {
  struct Case {
    std::string name;
    Reply list;
    std::string message;
  } cases[] = {
      {"unexpected status",
       {200, Record("0", "broken")},
       "Error while waiting for Server 576965 to be completed: unexpected state 'broken', "
       "wanted target 'active'. last error: "},
      {"refresh fails",
       {500, "boom"},
       "Error while waiting for Server 576965 to be completed: Error retrieving Server 576965 : "
       "boom"},
      {"unexpected power",
       {200, Record("0", "active", "exploded")},
       "Error while waiting for Server 576965 to be in a active state : unexpected state "
       "'exploded', wanted target 'running'. last error: "},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/server/create", {200, R"({"SUBID": "576965"})"});
    server_.SetReply("/v1/server/list", c.list);
    ResourceData d = Server().ForCreate(With({{"os_id", Value::Int(230)}}));
    EXPECT_EQ(Run(resource_.Create, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), "576965") << c.name;
  }
  server_.SetReply("/v1/server/create", {400, "Invalid DCID"});
  ResourceData d = Server().ForCreate(With({{"os_id", Value::Int(230)}}));
  EXPECT_EQ(Run(resource_.Create, d).message(), "Error creating server: Invalid DCID");
  EXPECT_EQ(d.Id(), "");
}

TEST(ServerOptionCheck, NamesTheOneSetOption) {
  EXPECT_EQ(*optionCheck({{"a", false}, {"b", true}}), "b");
  EXPECT_EQ(*optionCheck({{"a", false}}), "");
  EXPECT_EQ(*optionCheck({}), "");
}

TEST(ServerWaitClock, OnlyAWellFormedTestSettingSpeedsItUp) {
  for (const char* value : {"", "1", "0", "-5", "fast", "10x", "99999999999999999999"}) {
    setenv("NIMBO_TEST_WAIT_SPEEDUP", value, 1);
    EXPECT_EQ(serverWaitClock(), nullptr) << value;
  }
  setenv("NIMBO_TEST_WAIT_SPEEDUP", "100", 1);
  EXPECT_NE(serverWaitClock(), nullptr);
  unsetenv("NIMBO_TEST_WAIT_SPEEDUP");
  EXPECT_EQ(serverWaitClock(), nullptr);
}

}  // namespace
}  // namespace nimbo
