// The simulated server and private-network paths, as a client sees them:
// over HTTP, in-process. The install clock is driven by "/sim/clock", so no
// test sleeps or depends on timing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/flags.h"
#include "sim/simulator.h"

namespace nimbosim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kKey = "server-test-key-51c0";
constexpr int64_t kPace = 60000;  // long enough that no step passes by itself during a test

// Percent-encodes each byte outside the unreserved set, so "a b&c" becomes "a%20b%26c" and the
// ampersand cannot split the form field.
std::string Escape(const std::string& text) {
  std::string out;
  // The bytes must be unsigned: std::isalnum is undefined for negative values, and a negative char
  // would be widened and print more than two hex digits.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Keeps the order of the fields and does not merge equal names, which is how several "NETWORKID[]"
// values are sent in one form.
std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += Escape(name) + '=' + Escape(value);
  }
  return out;
}

// A status of 0 means that no reply came. Json() throws when the body is not JSON, for example on
// a plain-text refusal, so callers that may be refused look at the status first.
struct Answer {
  int status = 0;
  std::string body;
  std::string type;
  json Json() const { return json::parse(body); }
  // The member names of a JSON object reply, in the order they were sent.
  std::vector<std::string> KeysInOrder() const {
    std::vector<std::string> keys;
    // An empty listing is sent as an array, not as an empty object, so it is handled before the
    // members are read.
    if (body == "[]") return keys;
    // The ordinary json type sorts its keys; only ordered_json keeps them as they were sent, which
    // the order checks depend on.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : object.items()) {
      keys.push_back(key);
    }
    return keys;
  }
};

// Each test begins with a fresh simulator at pace 0, where installs finish at once. A test that
// needs another pace changes it through "/sim/config" or calls Start again.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(0); }

  void Start(int64_t pace, std::optional<fs::path> state_file = std::nullopt) {
    // The old simulator is destroyed before the new one starts, so a restart on the same state
    // file never has two of them using it.
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.pace_ms = pace;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // Sends one request with the key, with the fields as the form of a POST or the query of a GET. A
  // new client is made per call, so no connection outlives a restart of the simulator.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields = {}) {
    httplib::Client client("127.0.0.1", sim_->port());
    // Ends the wait after ten seconds, so a simulator that hangs fails the test instead of
    // blocking it.
    client.set_read_timeout(10, 0);
    httplib::Headers headers = {{"Api-Key", kKey}};
    httplib::Result res =
        method == "POST"
            ? client.Post(path, headers, Encode(fields), "application/x-www-form-urlencoded")
            : client.Get(fields.empty() ? path : path + "?" + Encode(fields), headers);
    if (!res) {
      // Recorded without leaving the function, because ASSERT macros need a void return type; the
      // caller then compares an answer with status 0.
      ADD_FAILURE() << method << " " << path << ": no reply";
      return {};
    }
    return {res->status, res->body, res->get_header_value("Content-Type")};
  }
  Answer Get(const std::string& path, const Fields& fields = {}) {
    return Call("GET", path, fields);
  }
  Answer Post(const std::string& path, const Fields& fields = {}) {
    return Call("POST", path, fields);
  }
  // A control path with a JSON body.
  Answer Control(const std::string& path, const std::string& body) {
    // The control paths are called without the key header, unlike the service paths in Call.
    httplib::Client client("127.0.0.1", sim_->port());
    auto res = client.Post(path, body, "application/json");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Content-Type")};
  }
  // Moves the simulator's clock forward. Advances add up, and "/sim/clock" refuses negative ones.
  void Advance(int64_t ms) {
    ASSERT_EQ(Control("/sim/clock", json{{"advance_ms", ms}}.dump()).status, 200);
  }

  // Creates a server and returns its ID; fails the test if refused.
  std::string Create(Fields extra = {}) {
    // Extra fields go after the defaults and do not replace them: an extra "OSID" would be sent as
    // a second value. The helper with() in the first test is the one that replaces.
    Fields fields = {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    Answer a = Post("/v1/server/create", fields);
    EXPECT_EQ(a.status, 200) << a.body;
    // A refusal is plain text, so it must not reach Json(), which would throw.
    if (a.status != 200) return "";
    return a.Json().value("SUBID", "");
  }
  std::string CreateNetwork(const std::string& dcid) {
    Answer a = Post("/v1/network/create", {{"DCID", dcid}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("NETWORKID", "") : "";
  }
  // Works only for an ID the simulator knows; a refusal is plain text and would make Json() throw.
  json Server(const std::string& id) { return Get("/v1/server/list", {{"SUBID", id}}).Json(); }
  // Reads both fields from one reply, so the pair belongs to a single moment of the install.
  std::pair<std::string, std::string> Phase(const std::string& id) {
    json s = Server(id);
    return {s.value("status", ""), s.value("power_status", "")};
  }
  // Returns the network IDs in the order of the reply, since the tests check the order of
  // attachment as well as the members.
  std::vector<std::string> Attached(const std::string& id) {
    return Get("/v1/server/private_networks", {{"SUBID", id}}).KeysInOrder();
  }

  std::unique_ptr<Simulator> sim_;
};

// True only for a non-empty JSON string of decimal digits. The number 5 and the string "-1" both
// fail, because clients expect digits inside a string.
bool IsDigits(const json& v) {
  return v.is_string() && !v.get<std::string>().empty() &&
         v.get<std::string>().find_first_not_of("0123456789") == std::string::npos;
}

void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  // Any error status will do, but the text and its type must match exactly. An answer with status
  // 0, for no reply, fails here too.
  EXPECT_GE(a.status, 400) << what;
  EXPECT_EQ(a.type, "text/plain") << what;
  EXPECT_EQ(a.body, text) << what;
}

TEST_F(ServerTest, CreateRefusesWhatTheServiceWouldRefuseAndStoresNothing) {
  // One network in the region of the base form and one outside it, for the row that attaches a
  // network from the wrong region.
  const std::string network_1 = CreateNetwork("1");
  const std::string network_9 = CreateNetwork("9");
  // A form that is accepted as it stands, so each row below is refused for what it changes.
  const Fields base = {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}};
  // Builds a form from base: names in drop are left out, changes overwrite fields of the same name
  // and the rest are added at the end. with({{"DCID", "77"}}) gives DCID 77 with plan 201 and
  // system 215, and with({}, {"DCID"}) sends only the last two.
  auto with = [&](Fields changes, std::vector<std::string> drop = {}) {
    Fields out;
    for (const auto& f : base) {
      if (std::find(drop.begin(), drop.end(), f.first) == drop.end()) out.push_back(f);
    }
    for (auto& c : changes) {
      bool replaced = false;
      for (auto& f : out) {
        if (f.first == c.first) f.second = c.second, replaced = true;
      }
      // A name that base does not have, or that was dropped, is added as a new field.
      if (!replaced) out.push_back(c);
    }
    return out;
  };
  struct Case {
    Fields fields;
    std::string text;
  };
  // IDs are compared as text, so "01" is not region 1. Some rows hold values that are valid alone
  // but not together, such as plan 203 in region 2. Others leave out the field a special system
  // needs, or send it with a system that does not use it, like APPID with system 215.
  const std::vector<Case> cases = {
      {with({}, {"DCID"}), "Invalid DCID"},
      {with({{"DCID", "77"}}), "Invalid DCID"},
      {with({{"DCID", "01"}}), "Invalid DCID"},
      {with({}, {"VPSPLANID"}), "Invalid VPSPLANID"},
      {with({{"VPSPLANID", "999"}}), "Invalid VPSPLANID"},
      {with({}, {"OSID"}), "Invalid OSID"},
      {with({{"OSID", "1"}}), "Invalid OSID"},
      {with({{"VPSPLANID", "203"}, {"DCID", "2"}}), "Plan 203 is not available in region 2"},
      {with({{"VPSPLANID", "29"}}), "Plan 29 is not available in region 1"},  // deprecated
      {with({{"DCID", "40"}}), "Plan 201 is not available in region 40"},
      {with({{"OSID", "186"}}), "Invalid APPID"},
      {with({{"OSID", "186"}, {"APPID", "3"}}), "Invalid APPID"},
      {with({{"APPID", "1"}}), "APPID is only used with OSID 186"},
      {with({{"OSID", "159"}}), "Invalid ISOID"},
      {with({{"OSID", "159"}, {"ISOID", "x1"}}), "Invalid ISOID"},
      {with({{"ISOID", "5"}}), "ISOID is only used with OSID 159"},
      {with({{"OSID", "164"}}), "Invalid SNAPSHOTID"},
      {with({{"NETWORKID[]", "net-none"}}), "Invalid NETWORKID"},
      {with({{"NETWORKID[]", network_9}}),
       "Private network " + network_9 + " is not in the server's region"},
      {with({{"enable_ipv6", "true"}}), "Invalid enable_ipv6: use yes or no"},
      {with({{"notify_activate", ""}}), "Invalid notify_activate: use yes or no"},
      {with({{"userdata", "not base64!"}}), "Invalid userdata: it must be base64"},
      {with({{"DCID", "2"}, {"ddos_protection", "yes"}}),
       "DDoS protection is not available in region 2"},
      {with({{"SSHKEYID", "a,,b"}}), "Invalid SSHKEYID"},
      {with({{"reserved_ip_v4", "300.1.1.1"}}), "Invalid reserved_ip_v4"},
  };
  for (const auto& c : cases) {
    ExpectRefused(Post("/v1/server/create", c.fields), c.text, Encode(c.fields));
  }
  // This has to come before the snapshot is made, because that step creates a server of its own.
  EXPECT_EQ(Get("/v1/server/list").body, "[]");

  // The three install sources other than an operating system are accepted
  // (images that exist and are complete: a public ISO, a fresh snapshot).
  const std::string snapshot =
      Post("/v1/snapshot/create", {{"SUBID", Create()}}).Json().value("SNAPSHOTID", "");
  for (const Fields& extra : std::vector<Fields>{{{"OSID", "186"}, {"APPID", "5"}},
                                                 {{"OSID", "159"}, {"ISOID", "204515"}},
                                                 {{"OSID", "164"}, {"SNAPSHOTID", snapshot}},
                                                 {{"NETWORKID[]", network_1}}}) {
    // The fields replace those of base, so OSID 186 is sent instead of 215 and not next to it.
    EXPECT_EQ(Post("/v1/server/create", with(extra)).status, 200) << Encode(extra);
  }
}

TEST_F(ServerTest, CreatedServerIsListedWithTheKeysAndKindsClientsDecode) {
  // A server joins only a firewall group that exists.
  const std::string fw7 = Post("/v1/firewall/group_create").Json().value("FIREWALLGROUPID", "");
  const std::string id = Create({{"label", "web one"},
                                 {"tag", "blue"},
                                 {"FIREWALLGROUPID", fw7},
                                 {"enable_ipv6", "yes"},
                                 {"auto_backups", "yes"},
                                 {"notify_activate", "no"}});
  // Wrapped in json because IsDigits expects a JSON value.
  ASSERT_TRUE(IsDigits(json(id))) << id;

  Answer list = Get("/v1/server/list");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.type, "application/json");
  json all = list.Json();
  ASSERT_EQ(all.size(), 1u);
  // The listing is an object keyed by server ID, so the record is reached through the ID and not
  // by position.
  const json record = all[id];
  EXPECT_EQ(record, Server(id));  // one server by "SUBID" is the same record

  // A set, so the order of the members does not matter while both a missing and an extra one make
  // the comparison with want fail.
  std::set<std::string> keys;
  for (const auto& [key, value] : record.items()) {
    keys.insert(key);
    // One member is a JSON number and one is an array; the others, counts and prices included,
    // have to be strings.
    if (key == "current_bandwidth_gb") {
      EXPECT_TRUE(value.is_number()) << key;
    } else if (key == "v6_networks") {
      ASSERT_TRUE(value.is_array());
      // The single entry is there because the server was created with enable_ipv6 set to yes.
      ASSERT_EQ(value.size(), 1u);
      for (const char* k : {"v6_network", "v6_main_ip", "v6_network_size"}) {
        EXPECT_TRUE(value[0][k].is_string()) << k;
      }
    } else {
      EXPECT_TRUE(value.is_string()) << key;
    }
  }
  const std::set<std::string> want = {"SUBID",
                                      "os",
                                      "ram",
                                      "disk",
                                      "main_ip",
                                      "vcpu_count",
                                      "location",
                                      "DCID",
                                      "default_password",
                                      "date_created",
                                      "pending_charges",
                                      "status",
                                      "cost_per_month",
                                      "current_bandwidth_gb",
                                      "allowed_bandwidth_gb",
                                      "netmask_v4",
                                      "gateway_v4",
                                      "power_status",
                                      "server_state",
                                      "VPSPLANID",
                                      "v6_networks",
                                      "label",
                                      "internal_ip",
                                      "kvm_url",
                                      "auto_backups",
                                      "tag",
                                      "OSID",
                                      "APPID",
                                      "FIREWALLGROUPID"};
  EXPECT_EQ(keys, want);
  for (const char* key : {"DCID", "VPSPLANID", "OSID", "APPID", "vcpu_count"}) {
    EXPECT_TRUE(IsDigits(record[key])) << key;  // read back as integers
  }
  EXPECT_EQ(record["label"], "web one");
  EXPECT_EQ(record["tag"], "blue");
  EXPECT_EQ(record["FIREWALLGROUPID"], fw7);
  EXPECT_EQ(record["auto_backups"], "yes");
  // A server without an application reads back as "0", not as an empty string or a missing member.
  EXPECT_EQ(record["APPID"], "0");
  EXPECT_EQ(record["location"], "New Jersey");
  EXPECT_EQ(record["os"], "Ubuntu 22.04 x64");
  EXPECT_FALSE(record["default_password"].get<std::string>().empty());

  // The filters of the listing match exactly and combine.
  const std::string other = Create({{"label", "web"}, {"tag", "blue"}});
  // One query with the IDs it should list, in order; no IDs means that the reply is "[]".
  struct Filter {
    Fields query;
    std::vector<std::string> ids;
  };
  // The label "web" finds only the second server although "web one" starts with it, and "web on"
  // finds none. The tag alone finds both, and adding a label narrows that to one.
  const std::vector<Filter> filters = {
      {{{"label", "web one"}}, {id}},
      {{{"tag", "blue"}}, {id, other}},
      {{{"tag", "blue"}, {"label", "web"}}, {other}},
      {{{"main_ip", record["main_ip"]}}, {id}},
      {{{"label", "web on"}}, {}},
  };
  for (const auto& f : filters) {
    EXPECT_EQ(Get("/v1/server/list", f.query).KeysInOrder(), f.ids) << Encode(f.query);
  }
}

TEST_F(ServerTest, InstallsAdvanceWithThePaceClock) {
  // SetUp started at pace 0, so the pace has to be raised before the server is created, or it
  // would be running already.
  ASSERT_EQ(Control("/sim/config", R"({"pace_ms": 60000})").status, 200);
  const std::string id = Create();
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Phase(id), P("pending", "stopped"));
  // Changes that need an installed server wait for it.
  ExpectRefused(Post("/v1/server/reinstall", {{"SUBID", id}}),
                "Server is being installed; try again once it is active", "reinstall");
  ExpectRefused(Post("/v1/server/halt", {{"SUBID", id}}),
                "Server is being installed; try again once it is active", "halt");
  // Each step takes one pace: installing after 60 seconds, active but stopped after 120, and
  // running after 180. Being active is therefore not enough for a client that waits for a running
  // server.
  const std::vector<P> steps = {
      {"installing", "stopped"}, {"active", "stopped"}, {"active", "running"}};
  for (const P& want : steps) {
    Advance(kPace);
    EXPECT_EQ(Phase(id), want);
  }
  // The server state is checked only at the end, once the server is active and running.
  EXPECT_EQ(Server(id)["server_state"], "ok");

  // Power actions.
  ASSERT_EQ(Post("/v1/server/halt", {{"SUBID", id}}).status, 200);
  // Power changes show at once; the clock is not moved between the action and the check.
  EXPECT_EQ(Phase(id), P("active", "stopped"));
  ASSERT_EQ(Post("/v1/server/start", {{"SUBID", id}}).status, 200);
  EXPECT_EQ(Phase(id), P("active", "running"));

  // An application change installs again, at the pace of its start: a later
  // pace change does not move it.
  ASSERT_EQ(Post("/v1/server/app_change", {{"SUBID", id}, {"APPID", "2"}}).status, 200);
  ASSERT_EQ(Control("/sim/config", R"({"pace_ms": 0})").status, 200);
  EXPECT_EQ(Phase(id), P("pending", "stopped"));
  // Choosing an application also moves the server to system 186, the one create accepts an APPID
  // with.
  EXPECT_EQ(Server(id)["OSID"], "186");
  EXPECT_EQ(Server(id)["APPID"], "2");
  // The install began at a pace of 60 seconds, so it needs three such steps although the pace is
  // now 0.
  Advance(3 * kPace);
  EXPECT_EQ(Phase(id), P("active", "running"));

  // With pace 0 a new server is installed and running at once.
  EXPECT_EQ(Phase(Create()), P("active", "running"));

  // Operating system change: only installable systems, then installing again.
  ASSERT_EQ(Control("/sim/config", R"({"pace_ms": 60000})").status, 200);
  // Create accepts system 164 together with a snapshot, but a change of system refuses it.
  ExpectRefused(Post("/v1/server/os_change", {{"SUBID", id}, {"OSID", "164"}}), "Invalid OSID",
                "snapshot OS");
  ASSERT_EQ(Post("/v1/server/os_change", {{"SUBID", id}, {"OSID", "230"}}).status, 200);
  EXPECT_EQ(Phase(id).first, "pending");
  EXPECT_EQ(Server(id)["os"], "Debian 12 x64");
  // The change of system also clears the application, which was 2 until now.
  EXPECT_EQ(Server(id)["APPID"], "0");
}

// Sends three bad IDs to each path: one that was destroyed, one never given out and an empty one.
// A second live server shows that no refused call acts on some other server.
TEST_F(ServerTest, EveryServerPathAnswersInvalidServerForUnknownAndDestroyedIds) {
  const std::string destroyed = Create();
  const std::string live = Create();
  ASSERT_EQ(Post("/v1/server/destroy", {{"SUBID", destroyed}}).status, 200);

  // A server path with the fields it takes besides "SUBID".
  struct Path {
    const char* method;
    const char* path;
    Fields more;
  };
  // Several rows name things that do not exist, such as network "n" and snapshot "s". The refusal
  // must still be about the server, so the server has to be checked before the other fields.
  // backup_get_schedule is a POST although it only reads.
  const std::vector<Path> paths = {
      {"POST", "/v1/server/create_ipv4", {}},
      {"GET", "/v1/server/get_app_info", {}},
      {"GET", "/v1/server/bandwidth", {}},
      {"POST", "/v1/server/app_change", {{"APPID", "1"}}},
      {"GET", "/v1/server/app_change_list", {}},
      {"POST", "/v1/server/os_change", {{"OSID", "230"}}},
      {"GET", "/v1/server/os_change_list", {}},
      {"POST", "/v1/server/destroy", {}},
      {"POST", "/v1/server/reverse_delete_ipv6", {{"ip", "2001:db8::1"}}},
      {"POST", "/v1/server/destroy_ipv4", {{"ip", "198.18.0.2"}}},
      {"POST", "/v1/server/backup_disable", {}},
      {"POST", "/v1/server/backup_enable", {}},
      {"POST", "/v1/server/private_network_disable", {{"NETWORKID", "n"}}},
      {"POST", "/v1/server/private_network_enable", {{"NETWORKID", "n"}}},
      {"POST", "/v1/server/ipv6_enable", {}},
      {"POST", "/v1/server/backup_get_schedule", {}},
      {"GET", "/v1/server/list", {}},
      {"GET", "/v1/server/get_user_data", {}},
      {"POST", "/v1/server/halt", {}},
      {"GET", "/v1/server/list_ipv4", {}},
      {"GET", "/v1/server/list_ipv6", {}},
      {"POST", "/v1/server/iso_attach", {{"ISOID", "1"}}},
      {"POST", "/v1/server/iso_detach", {}},
      {"GET", "/v1/server/iso_status", {}},
      {"GET", "/v1/server/private_networks", {}},
      {"GET", "/v1/server/reverse_list_ipv6", {}},
      {"GET", "/v1/server/upgrade_plan_list", {}},
      {"GET", "/v1/server/neighbors", {}},
      {"POST", "/v1/server/reboot", {}},
      {"POST", "/v1/server/reinstall", {}},
      {"POST", "/v1/server/restore_backup", {{"BACKUPID", "b0a1c2d3e4f50"}}},
      {"POST", "/v1/server/restore_snapshot", {{"SNAPSHOTID", "s"}}},
      {"POST", "/v1/server/backup_set_schedule", {{"cron_type", "daily"}}},
      {"POST", "/v1/server/reverse_default_ipv4", {{"ip", "198.18.0.2"}}},
      {"POST", "/v1/server/firewall_group_set", {{"FIREWALLGROUPID", "1"}}},
      {"POST", "/v1/server/label_set", {{"label", "x"}}},
      {"POST", "/v1/server/reverse_set_ipv4", {{"ip", "198.18.0.2"}, {"entry", "a.example"}}},
      {"POST", "/v1/server/reverse_set_ipv6", {{"ip", "2001:db8::1"}, {"entry", "a.example"}}},
      {"POST", "/v1/server/tag_set", {{"tag", "x"}}},
      {"POST", "/v1/server/set_user_data", {{"userdata", ""}}},
      {"POST", "/v1/server/start", {}},
      {"POST", "/v1/server/upgrade_plan", {{"VPSPLANID", "202"}}},
  };
  for (const auto& p : paths) {
    for (const std::string& id : {destroyed, std::string("999"), std::string("")}) {
      Fields fields = {{"SUBID", id}};
      fields.insert(fields.end(), p.more.begin(), p.more.end());
      ExpectRefused(Call(p.method, p.path, fields), "Invalid server",
                    std::string(p.method) + " " + p.path + " " + id);
    }
    // A GET reads "SUBID" from the query, a POST from the form only.
    Fields fields = {{"SUBID", live}};
    fields.insert(fields.end(), p.more.begin(), p.more.end());
    // Puts the live ID in the query of a POST and leaves it out of the form. If the query were
    // read, calls such as destroy would really act on the live server.
    if (std::string(p.method) == "POST") {
      httplib::Client client("127.0.0.1", sim_->port());
      auto res = client.Post(std::string(p.path) + "?SUBID=" + live, {{"Api-Key", kKey}},
                             Encode(p.more), "application/x-www-form-urlencoded");
      // The reply is read through res on the next line, so a missing one has to stop the test
      // here.
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, "Invalid server") << p.path;
    }
  }
  // The live server is untouched by all of that.
  EXPECT_EQ(Get("/v1/server/list").KeysInOrder(), std::vector<std::string>{live});
}

TEST_F(ServerTest, PrivateNetworksAttachAndDetachInOrder) {
  // Three networks in the server's own region and one in another, which can never be attached to
  // it.
  const std::string a = CreateNetwork("1"), b = CreateNetwork("1"), c = CreateNetwork("1");
  const std::string far = CreateNetwork("9");
  using Ids = std::vector<std::string>;
  // Created with two networks, given twice: attached once each, in the order sent.
  const std::string id = Create({{"NETWORKID[]", b}, {"NETWORKID[]", a}, {"NETWORKID[]", b}});
  EXPECT_EQ(Attached(id), (Ids{b, a}));

  json listed = Get("/v1/server/private_networks", {{"SUBID", id}}).Json();
  // Collected in a set, so its size below shows whether the two addresses differ.
  std::set<std::string> addresses;
  for (const auto& [network, entry] : listed.items()) {
    // The key of each entry and the ID inside it have to agree, since clients may read either one.
    EXPECT_EQ(entry["NETWORKID"], network);
    EXPECT_TRUE(entry["mac_address"].is_string());
    ASSERT_TRUE(entry["ip_address"].is_string());
    addresses.insert(entry["ip_address"].get<std::string>());
  }
  EXPECT_EQ(addresses.size(), 2u);
  EXPECT_EQ(Server(id)["internal_ip"], listed[b]["ip_address"]);  // the first attached

  // One attach or detach, with the attachments expected after it whether it was accepted or
  // refused.
  struct Step {
    const char* path;
    std::string network;
    std::string refusal;  // empty: accepted
    Ids after;
  };
  // The steps build on each other and must stay in this order. Starting from b, a, the first adds
  // c at the end, the next three are refused and change nothing, the fifth removes b and leaves a,
  // c, and the last is refused because b is already gone.
  const std::vector<Step> steps = {
      {"/v1/server/private_network_enable", c, "", {b, a, c}},
      {"/v1/server/private_network_enable",
       c,
       "Private network " + c + " is already attached to this server",
       {b, a, c}},
      {"/v1/server/private_network_enable",
       far,
       "Private network " + far + " is not in the server's region",
       {b, a, c}},
      {"/v1/server/private_network_enable", "net0", "Invalid NETWORKID", {b, a, c}},
      {"/v1/server/private_network_disable", b, "", {a, c}},
      {"/v1/server/private_network_disable",
       b,
       "Private network " + b + " is not attached to this server",
       {a, c}},
  };
  for (const auto& s : steps) {
    Answer answer = Post(s.path, {{"SUBID", id}, {"NETWORKID", s.network}});
    if (s.refusal.empty()) {
      EXPECT_EQ(answer.status, 200) << s.path << " " << s.network << ": " << answer.body;
    } else {
      ExpectRefused(answer, s.refusal, std::string(s.path) + " " + s.network);
    }
    // Checked after refusals too, so one that still changed the attachments would be caught.
    EXPECT_EQ(Attached(id), s.after) << s.path << " " << s.network;
  }

  // A second server on the same network gets another address.
  const std::string twin = Create({{"NETWORKID[]", a}});
  // Both servers are on network a, so equal addresses would clash; the test compares them with
  // each other and fixes neither value.
  EXPECT_NE(Get("/v1/server/private_networks", {{"SUBID", twin}}).Json()[a]["ip_address"],
            Get("/v1/server/private_networks", {{"SUBID", id}}).Json()[a]["ip_address"]);

  // The listing order is a setting, so tests can check nobody relies on it.
  ASSERT_EQ(Control("/sim/config", R"({"list_order": "reverse"})").status, 200);
  // The attachments are a, c at this point, so the reversed listing is c, a.
  EXPECT_EQ(Attached(id), (Ids{c, a}));
  // Attaches b again, because three networks have six possible orders and two would have only two.
  ASSERT_EQ(Post("/v1/server/private_network_enable", {{"SUBID", id}, {"NETWORKID", b}}).status,
            200);
  ASSERT_EQ(Control("/sim/config", R"({"list_order": "shuffle"})").status, 200);
  std::set<Ids> orders;
  // Each of the twelve listings must hold the same three networks, and at least two listings must
  // differ in order. No particular order is expected.
  for (int i = 0; i < 12; ++i) {
    Ids order = Attached(id);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), (std::set<std::string>{a, b, c}));
    orders.insert(order);
  }
  EXPECT_GT(orders.size(), 1u);

  // A network in use cannot be destroyed; once its servers are gone it can.
  ExpectRefused(Post("/v1/network/destroy", {{"NETWORKID", a}}),
                "Private network " + a + " is attached to server " + id + "; detach it first",
                "destroy in use");
  // Both servers are attached to network a, so both have to go before it can be destroyed; the
  // refusal above names only the first of them.
  ASSERT_EQ(Post("/v1/server/destroy", {{"SUBID", id}}).status, 200);
  ASSERT_EQ(Post("/v1/server/destroy", {{"SUBID", twin}}).status, 200);
  EXPECT_EQ(Post("/v1/network/destroy", {{"NETWORKID", a}}).status, 200);
  // A destroyed network is unknown from then on, so a second attempt gets the same answer as a
  // made-up ID.
  ExpectRefused(Post("/v1/network/destroy", {{"NETWORKID", a}}), "Invalid NETWORKID", "again");
}

TEST_F(ServerTest, NetworkCreateChecksTheSubnetAndListsRecords) {
  // An empty refusal marks a form that must be accepted.
  struct Case {
    Fields fields;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{{"DCID", "3"}}, "Invalid DCID"},
      {{{"DCID", "1"}, {"v4_subnet_mask", "64"}},
       "Invalid v4_subnet: it is required with v4_subnet_mask"},
      {{{"DCID", "1"}, {"v4_subnet", "10.1.2.3"}, {"v4_subnet_mask", "24"}},
       "Invalid v4_subnet: it is not the network address"},
      {{{"DCID", "1"}, {"v4_subnet", "10.1.2.0"}, {"v4_subnet_mask", "31"}},
       "Invalid v4_subnet_mask: it must be from 8 to 29"},
      {{{"DCID", "1"}, {"v4_subnet", "10.1.2"}, {"v4_subnet_mask", "24"}}, "Invalid v4_subnet"},
      {{{"DCID", "1"},
        {"v4_subnet", "10.1.2.0"},
        {"v4_subnet_mask", "24"},
        {"description", "back end"}},
       ""},
      {{{"DCID", "9"}}, ""},
  };
  for (const auto& c : cases) {
    Answer a = Post("/v1/network/create", c.fields);
    if (c.refusal.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
    } else {
      ExpectRefused(a, c.refusal, Encode(c.fields));
    }
  }
  json list = Get("/v1/network/list").Json();
  // Two records for the two accepted rows, so no refused form left a network behind.
  ASSERT_EQ(list.size(), 2u);
  for (const auto& [id, network] : list.items()) {
    EXPECT_EQ(network["NETWORKID"], id);
    for (const char* key : {"DCID", "description", "v4_subnet", "date_created"}) {
      EXPECT_TRUE(network[key].is_string()) << key;
    }
    // The mask is a JSON integer, while the members checked above it are strings.
    EXPECT_TRUE(network["v4_subnet_mask"].is_number_integer());
    // Only the network in region 1 was given a subnet, so only its values are known; for the other
    // one the kinds of the members are all that is checked.
    if (network["DCID"] == "1") {
      EXPECT_EQ(network["v4_subnet"], "10.1.2.0");
      EXPECT_EQ(network["v4_subnet_mask"], 24);
      EXPECT_EQ(network["description"], "back end");
    }
  }
}

TEST_F(ServerTest, SettingsChangeTheRecordAndTheLogShowsTheForms) {
  const std::string id = Create();
  // The reset empties the request log as well: the list expected at the end starts with the create
  // that follows, not with the one above. An empty body is accepted here.
  ASSERT_EQ(Control("/sim/reset", "").status, 200);  // also forgets the server
  ExpectRefused(Get("/v1/server/list", {{"SUBID", id}}), "Invalid server", "after reset");

  // The space and the ampersand show whether a label survives encoding; the log check at the end
  // looks for it unchanged.
  const std::string server = Create({{"label", "a b&c"}});
  const std::string fw9 = Post("/v1/firewall/group_create").Json().value("FIREWALLGROUPID", "");
  // Each change touches a different setting of the same server.
  const std::vector<std::pair<const char*, Fields>> changes = {
      {"/v1/server/tag_set", {{"tag", "green"}}},
      {"/v1/server/label_set", {{"label", "renamed"}}},
      {"/v1/server/firewall_group_set", {{"FIREWALLGROUPID", fw9}}},
      {"/v1/server/set_user_data", {{"userdata", "aGVsbG8="}}},
      {"/v1/server/backup_enable", {}},
  };
  for (const auto& [path, fields] : changes) {
    Fields form = {{"SUBID", server}};
    form.insert(form.end(), fields.begin(), fields.end());
    EXPECT_EQ(Post(path, form).status, 200) << path;
  }
  // Read once after all the changes, so a change that undid an earlier one would show up.
  json record = Server(server);
  EXPECT_EQ(record["tag"], "green");
  EXPECT_EQ(record["label"], "renamed");
  EXPECT_EQ(record["FIREWALLGROUPID"], fw9);
  EXPECT_EQ(record["auto_backups"], "yes");
  EXPECT_EQ(Get("/v1/server/get_user_data", {{"SUBID", server}}).Json(),
            json({{"userdata", "aGVsbG8="}}));

  // Padding is allowed only at the end, so a "=" in the middle makes the value invalid.
  ExpectRefused(Post("/v1/server/set_user_data", {{"SUBID", server}, {"userdata", "a=b"}}),
                "Invalid userdata: it must be base64", "bad base64");
  // Leaving the field out is an error, which is not the same as sending it empty to clear a value,
  // as the firewall call below does.
  ExpectRefused(Post("/v1/server/label_set", {{"SUBID", server}}), "Missing field label",
                "no label");
  // Emptying the firewall group reads back as "0", like an unset ID.
  ASSERT_EQ(
      Post("/v1/server/firewall_group_set", {{"SUBID", server}, {"FIREWALLGROUPID", ""}}).status,
      200);
  EXPECT_EQ(Server(server)["FIREWALLGROUPID"], "0");

  // The request log has every server call with its form, in order.
  httplib::Client client("127.0.0.1", sim_->port());
  // The log is read directly, because the Answer helpers are for the service paths.
  json log = json::parse(client.Get("/sim/requests")->body);
  std::vector<std::string> posts;
  // Filled together with posts, so the same index gives a request's path and its form.
  json forms = json::array();
  for (const json& entry : log) {
    const std::string path = entry["path"];
    // Leaves out the GET requests and the creation of the firewall group, whose path has another
    // prefix.
    if (entry["method"] != "POST" || path.rfind("/v1/server/", 0) != 0) continue;
    posts.push_back(path);
    forms.push_back(entry["form"]);
  }
  // Refused requests are logged too: the second set_user_data and the second label_set are the two
  // that were turned down above.
  const std::vector<std::string> want = {"/v1/server/create",
                                         "/v1/server/tag_set",
                                         "/v1/server/label_set",
                                         "/v1/server/firewall_group_set",
                                         "/v1/server/set_user_data",
                                         "/v1/server/backup_enable",
                                         "/v1/server/set_user_data",
                                         "/v1/server/label_set",
                                         "/v1/server/firewall_group_set"};
  EXPECT_EQ(posts, want);
  // Form values are logged as lists, since a form can repeat a field; a field sent once is a list
  // of one.
  EXPECT_EQ(forms[0]["label"], json({"a b&c"}));
  EXPECT_EQ(forms[1], json({{"SUBID", {server}}, {"tag", {"green"}}}));
  EXPECT_EQ(forms[2], json({{"SUBID", {server}}, {"label", {"renamed"}}}));
}

TEST_F(ServerTest, AddressesReverseDnsBackupsAndIsoKeepTheirRecords) {
  // IPv6 is turned on because the second part of the test needs the server's own IPv6 network.
  const std::string id = Create({{"enable_ipv6", "yes"}});
  const json server = Server(id);
  const std::string main_ip = server["main_ip"];

  // IPv4: a second address, reverse names, the main address stays.
  ASSERT_EQ(Post("/v1/server/create_ipv4", {{"SUBID", id}}).status, 200);
  // The reply is an object keyed by server ID, and the list of addresses is the member under this
  // server's ID.
  json v4 = Get("/v1/server/list_ipv4", {{"SUBID", id}, {"public_network", id}}).Json()[id];
  ASSERT_EQ(v4.size(), 2u);
  for (const json& address : v4) {
    for (const char* key : {"ip", "netmask", "gateway", "type", "reverse"}) {
      EXPECT_TRUE(address[key].is_string()) << key;
    }
  }
  // The main address comes first and the added one second; the lookups by position below depend on
  // that order.
  EXPECT_EQ(v4[0]["ip"], main_ip);
  EXPECT_EQ(v4[0]["gateway"], server["gateway_v4"]);
  const std::string second = v4[1]["ip"];
  ASSERT_EQ(Post("/v1/server/reverse_set_ipv4",
                 {{"SUBID", id}, {"ip", second}, {"entry", "mail.example.com"}})
                .status,
            200);
  EXPECT_EQ(Get("/v1/server/list_ipv4", {{"SUBID", id}}).Json()[id][1]["reverse"],
            "mail.example.com");
  // The address is well formed but does not belong to this server, and that is enough to refuse
  // it.
  ExpectRefused(
      Post("/v1/server/reverse_set_ipv4", {{"SUBID", id}, {"ip", "192.0.2.1"}, {"entry", "x"}}),
      "Invalid IP address", "foreign address");
  // Only added addresses can be removed, so a server always keeps the one in its "main_ip".
  ExpectRefused(Post("/v1/server/destroy_ipv4", {{"SUBID", id}, {"ip", main_ip}}),
                "The main IP address cannot be removed", "main address");
  ASSERT_EQ(Post("/v1/server/destroy_ipv4", {{"SUBID", id}, {"ip", second}}).status, 200);
  EXPECT_EQ(Get("/v1/server/list_ipv4", {{"SUBID", id}}).Json()[id].size(), 1u);

  // IPv6: addresses of the server's own network only, in canonical form.
  const json v6 = Get("/v1/server/list_ipv6", {{"SUBID", id}}).Json()[id];
  ASSERT_EQ(v6.size(), 1u);
  for (const char* key : {"ip", "network", "network_size", "type"}) {
    EXPECT_TRUE(v6[0][key].is_string()) << key;
  }
  // The address listing and the server record must name the same network, because the next lines
  // build an address from it.
  EXPECT_EQ(v6[0]["network"], server["v6_networks"][0]["v6_network"]);
  const std::string network = v6[0]["network"];
  const std::string inside = network + "0:0:0:beef";  // "2001:db8:N::" + "0:0:0:beef"
  ASSERT_EQ(Post("/v1/server/reverse_set_ipv6",
                 {{"SUBID", id}, {"ip", inside}, {"entry", "v6.example.com"}})
                .status,
            200);
  const json reverse = Get("/v1/server/reverse_list_ipv6", {{"SUBID", id}}).Json()[id];
  ASSERT_EQ(reverse.size(), 1u);
  // The address was sent with its zero groups written out and comes back shortened:
  // "2001:db8:N::0:0:0:beef" is stored as "2001:db8:N::beef".
  EXPECT_EQ(reverse[0]["ip"], network + "beef");
  EXPECT_EQ(reverse[0]["reverse"], "v6.example.com");
  // 2001:db9 is outside the server's 2001:db8 network, so the name is refused although the address
  // itself is valid.
  ExpectRefused(
      Post("/v1/server/reverse_set_ipv6", {{"SUBID", id}, {"ip", "2001:db9::1"}, {"entry", "x"}}),
      "Invalid IP address", "outside network");
  ASSERT_EQ(
      Post("/v1/server/reverse_delete_ipv6", {{"SUBID", id}, {"ip", network + "beef"}}).status,
      200);
  // With no names left, the server's ID still has an entry, holding an empty list.
  EXPECT_EQ(Get("/v1/server/reverse_list_ipv6", {{"SUBID", id}}).Json()[id], json::array());

  // Backup schedule: kinds as decoded, checked ranges, a refused change keeps the old one.
  ASSERT_EQ(
      Post("/v1/server/backup_set_schedule",
           {{"SUBID", id}, {"cron_type", "monthly"}, {"hour", "5"}, {"dow", "3"}, {"dom", "14"}})
          .status,
      200);
  // Hours run from 0 to 23, so 24 is the first value refused; the days of the month stop at 28,
  // which each month has.
  ExpectRefused(Post("/v1/server/backup_set_schedule",
                     {{"SUBID", id}, {"cron_type", "daily"}, {"hour", "24"}}),
                "Invalid hour: use 0 to 23", "hour");
  ExpectRefused(Post("/v1/server/backup_set_schedule", {{"SUBID", id}, {"dom", "0"}}),
                "Invalid dom: use 1 to 28", "monthly on day 0");
  // Read after the two refusals: the hour is still 5 and not 24, and the day still 14 and not 0.
  json schedule = Post("/v1/server/backup_get_schedule", {{"SUBID", id}}).Json();
  // Storing a schedule does not turn backups on; backup_enable is a separate call.
  EXPECT_EQ(schedule["enabled"], false);
  EXPECT_EQ(schedule["cron_type"], "monthly");
  // The numbers of the schedule are JSON numbers, unlike the digit strings of the server record.
  EXPECT_EQ(schedule["hour"], 5);
  EXPECT_EQ(schedule["dow"], 3);
  EXPECT_EQ(schedule["dom"], 14);
  const std::string next = schedule["next_scheduled_time_utc"];
  // Skips the eight characters of the year and month, which depend on the current date. What is
  // left is the day and hour set above, 14 and 5.
  EXPECT_EQ(next.substr(8), "14 05:00:00");

  // ISO attachment.
  EXPECT_EQ(Get("/v1/server/iso_status", {{"SUBID", id}}).Json(),
            json({{"state", "ready"}, {"ISOID", "0"}}));
  // Before this an ISOID of "0" stood for no ISO, together with the state "ready".
  ASSERT_EQ(Post("/v1/server/iso_attach", {{"SUBID", id}, {"ISOID", "77"}}).status, 200);
  EXPECT_EQ(Get("/v1/server/iso_status", {{"SUBID", id}}).Json(),
            json({{"state", "isomounted"}, {"ISOID", "77"}}));
  // A second ISO does not replace the first; it has to be detached before another can be attached.
  ExpectRefused(Post("/v1/server/iso_attach", {{"SUBID", id}, {"ISOID", "78"}}),
                "An ISO is already attached; detach it first", "second ISO");
  ASSERT_EQ(Post("/v1/server/iso_detach", {{"SUBID", id}}).status, 200);
  ExpectRefused(Post("/v1/server/iso_detach", {{"SUBID", id}}), "No ISO is attached", "no ISO");

  // Bandwidth: [date, bytes] pairs of strings for the same dates.
  json bandwidth = Get("/v1/server/bandwidth", {{"SUBID", id}}).Json();
  // Checked first, because the loop below would pass without testing anything on empty lists.
  ASSERT_FALSE(bandwidth["incoming_bytes"].empty());
  ASSERT_EQ(bandwidth["incoming_bytes"].size(), bandwidth["outgoing_bytes"].size());
  for (const char* key : {"incoming_bytes", "outgoing_bytes"}) {
    for (const json& pair : bandwidth[key]) {
      ASSERT_EQ(pair.size(), 2u);
      EXPECT_TRUE(pair[0].is_string());
      // Byte counts are sent as strings of digits, not as JSON numbers.
      EXPECT_TRUE(IsDigits(pair[1]));
    }
  }

  // Lists of integers and keyed catalog lists.
  EXPECT_EQ(Get("/v1/server/upgrade_plan_list", {{"SUBID", id}}).Json(), json({202, 203}));
  const std::string neighbour = Create();
  // Neighbours are listed as JSON integers, so the ID is converted before comparing. The server
  // itself is not among them.
  EXPECT_EQ(Get("/v1/server/neighbors", {{"SUBID", id}}).Json(), json({std::stoll(neighbour)}));
  json apps = Get("/v1/server/app_change_list", {{"SUBID", id}}).Json();
  EXPECT_EQ(apps.size(), 3u);
  json systems = Get("/v1/server/os_change_list", {{"SUBID", id}}).Json();
  // System 186 is reached by choosing an application, so it is not offered as a plain change of
  // system.
  EXPECT_FALSE(systems.contains("186"));
  EXPECT_TRUE(systems.contains("230"));
  EXPECT_EQ(Get("/v1/server/get_app_info", {{"SUBID", id}}).Json(), json({{"app_info", ""}}));
  ASSERT_EQ(Post("/v1/server/upgrade_plan", {{"SUBID", id}, {"VPSPLANID", "203"}}).status, 200);
  EXPECT_EQ(Server(id)["VPSPLANID"], "203");
  EXPECT_EQ(Server(id)["status"], "active");  // resized in place
  // The server is on plan 203 by now, so 201, the plan it was created with, would be a step down.
  ExpectRefused(Post("/v1/server/upgrade_plan", {{"SUBID", id}, {"VPSPLANID", "201"}}),
                "Invalid VPSPLANID: not an upgrade for this server", "downgrade");
}

TEST_F(ServerTest, StateFileKeepsServersNetworksAndTheirClock) {
  // mkdtemp replaces the six X characters in the buffer it is given, so it needs a string it can
  // write to, and the result is a new directory for this run.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-server-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // Replaces the simulator from SetUp with one that saves to the file. The long pace keeps the
  // server pending until after the restart.
  Start(kPace, file);
  const std::string network = CreateNetwork("1");
  const std::string id = Create({{"NETWORKID[]", network}, {"label", "kept"}});
  // The whole record is kept, so the comparison after the restart covers the password, addresses
  // and dates as well.
  const json before = Server(id);
  EXPECT_EQ(before["status"], "pending");

  Start(kPace, file);  // a restart: same records, same attachments, the install goes on
  EXPECT_EQ(Server(id), before);
  EXPECT_EQ(Attached(id), std::vector<std::string>{network});
  // Three paces finish an install that began before the restart, so its start time must have been
  // loaded with the server.
  Advance(3 * kPace);
  EXPECT_EQ(Phase(id), std::make_pair(std::string("active"), std::string("running")));
  // New IDs do not collide with the loaded ones.
  EXPECT_NE(Create(), id);
  // Stops the simulator before the test writes the file itself, so that the two cannot overwrite
  // each other.
  sim_.reset();

  // A damaged server entry stops the start and leaves the file alone.
  for (const char* text : {R"({"format": 1, "servers": {"1": {"label": "x"}}})",
                           R"({"format": 1, "servers": {"1": {"record": {}, "networks": [5]}}})",
                           R"({"format": 1, "servers": {"1": {"record": {}, "ipv4": [{}]}}})",
                           R"({"format": 1, "networks": {"n": "x"}})"}) {
    { std::ofstream(file) << text; }
    // Calls the simulator directly, because the fixture's Start reports a refused start as a test
    // failure. The four texts lack a record, hold a number as a network, hold an address without
    // its members, and have a string where a network should be.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
    std::ifstream in(file);
    // Compares the whole file, so a start that emptied it or wrote it again in another layout
    // would be caught.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  fs::remove_all(dir);
}

TEST_F(ServerTest, ConfigRefusesBadSettingsAndResetRestoresTheStart) {
  // Covers a negative pace, a number sent as a string, an unknown order, an unknown setting, JSON
  // that is not an object and text that is not JSON.
  for (const char* body : {R"({"pace_ms": -1})", R"({"pace_ms": "5"})", R"({"list_order": "up"})",
                           R"({"pace": 5})", "[1]", "nope"}) {
    EXPECT_EQ(Control("/sim/config", body).status, 400) << body;
  }
  // The clock only moves forward.
  EXPECT_EQ(Control("/sim/clock", R"({"advance_ms": -5})").status, 400);
  // Changes two settings to values other than those at the start, so the reset has something to
  // undo.
  ASSERT_EQ(Control("/sim/config", R"({"pace_ms": 5, "list_order": "shuffle"})").status, 200);
  ASSERT_EQ(Control("/sim/reset", "").status, 200);
  httplib::Client client("127.0.0.1", sim_->port());
  // Compares the whole object, so an extra setting would fail as well. The pace goes back to the 0
  // given in SetUp and not to the 1000 that ParseFlags uses by default.
  EXPECT_EQ(json::parse(client.Get("/sim/config")->body), json({{"pace_ms", 0},
                                                                {"list_order", "natural"},
                                                                {"listing_delay_ms", 0},
                                                                {"clock_offset_ms", 0}}));
}

TEST(ServerFlagsTest, PaceAndListOrderFlags) {
  // Gives "k" for whatever variable is asked, so a refusal below can only come from the flags.
  auto env = [](const char*) -> const char* { return "k"; };
  // One flag takes its value as the next argument and the other after "=", so both forms are
  // covered.
  auto flags = ParseFlags({"--pace-ms", "0", "--list-order=reverse"}, env);
  ASSERT_TRUE(flags.ok()) << flags.error().message();
  EXPECT_EQ(flags->options.pace_ms, 0);
  EXPECT_EQ(flags->options.list_order, ListOrder::kReverse);
  EXPECT_EQ(ParseFlags({}, env)->options.pace_ms, 1000);
  // The values are a negative number, a number with a unit, an empty value and an order that does
  // not exist.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--pace-ms", "-1"},
                                              {"--pace-ms", "1s"},
                                              {"--pace-ms="},
                                              {"--list-order", "sorted"}}) {
    EXPECT_FALSE(ParseFlags(bad, env).ok()) << bad[0];
  }
}

}  // namespace
}  // namespace nimbosim
