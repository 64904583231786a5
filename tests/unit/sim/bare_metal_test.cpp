// The simulated bare-metal paths, as a client sees them: over HTTP,
// in-process. The install clock is driven by "/sim/clock", so no test
// sleeps or depends on timing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace nimbosim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kKey = "metal-test-key-3a9e";
// One step of simulated work, passed on as pace_ms. An install takes five steps, 300000 ms, and a
// snapshot fetch two, 120000 ms, so the tests move the clock in multiples of this.
constexpr int64_t kPace = 60000;  // long enough that no step passes by itself during a test

// Percent-encodes everything outside letters, digits and "-_.~", so the result fits a query as
// well as a form body: "db 1" becomes "db%201" and "YWI=" becomes "YWI%3D". The loop reads
// unsigned char because std::isalnum() is undefined for negative values, and because a negative
// one would be printed with more than two hex digits.
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two digits and the terminating zero. A byte is at most 255, so two digits
      // are enough.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Joins the pairs in the order given, for example "tag=x&label=b". Call() uses it for both the
// query of a GET and the body of a POST, and the tests use it to label their cases.
std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += Escape(name) + '=' + Escape(value);
  }
  return out;
}

// As long as no reply has come the status stays 0, which matches no HTTP status. The content type
// is kept because refusals are told apart by it too.
struct Answer {
  int status = 0;
  std::string body;
  std::string type;
  json Json() const { return json::parse(body); }
  // The member names of a JSON object reply, in the order they were sent.
  std::vector<std::string> KeysInOrder() const {
    // Listings are objects, and the plain json type sorts member names when it parses.
    // ordered_json keeps them as they were sent, so this is the way to check the order of a
    // listing.
    std::vector<std::string> keys;
    // An empty listing is sent as an array and not as an object, so it has no names to collect.
    if (body == "[]") return keys;
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : object.items()) {
      keys.push_back(key);
    }
    return keys;
  }
};

// Each test runs against its own simulator, reached over a local port. Servers change state as the
// simulated clock moves, so a test creates something, calls Advance() by a number of pace steps
// and reads the record again. Create() leaves a server installing, while CreateActive() moves the
// clock past the install. Get() and Post() wrap Call(), which carries the requests to the service
// paths.
class BareMetalTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(kPace); }

  // Also restarts the simulator within a test when given a state file. The old one is destroyed
  // first, so the two do not share that file. A failed start is fatal, and under SetUp() it keeps
  // the test body from running.
  void Start(int64_t pace, std::optional<fs::path> state_file = std::nullopt) {
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.pace_ms = pace;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // Fields go into the query of a GET and into the body of a POST. A GET without fields is sent
  // with no '?' at all.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields = {}) {
    httplib::Client client("127.0.0.1", sim_->port());
    // Gives the simulator up to 10 seconds to reply, after which the call counts as having no
    // reply.
    client.set_read_timeout(10, 0);
    httplib::Headers headers = {{"Api-Key", kKey}};
    httplib::Result res =
        method == "POST"
            ? client.Post(path, headers, Encode(fields), "application/x-www-form-urlencoded")
            : client.Get(fields.empty() ? path : path + "?" + Encode(fields), headers);
    // No reply at all, as opposed to an error status. The failure is recorded and the empty answer
    // lets the caller's own checks go on.
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": no reply";
      return {};
    }
    // A missing header gives an empty type, which ExpectRefused() does not accept.
    return {res->status, res->body, res->get_header_value("Content-Type")};
  }
  Answer Get(const std::string& path, const Fields& fields = {}) {
    return Call("GET", path, fields);
  }
  Answer Post(const std::string& path, const Fields& fields = {}) {
    return Call("POST", path, fields);
  }
  // Moves the one clock that the whole simulator shares, so installs and fetches that are under
  // way move on together.
  void Advance(int64_t ms) {
    httplib::Client client("127.0.0.1", sim_->port());
    auto res = client.Post("/sim/clock", json{{"advance_ms", ms}}.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }

  // Orders plan 100 with OS 230 in region 1, a valid combination, unless `extra` replaces or adds
  // fields. Returns the new ID with the install still pending, or "" after recording a failure.
  std::string Create(Fields extra = {}) {
    Fields fields = {{"DCID", "1"}, {"METALPLANID", "100"}, {"OSID", "230"}};
    for (auto& [name, value] : extra) {
      // Looks for a default of the same name, so that a test's value takes its place and the name
      // is not sent twice.
      auto same = [&name](const auto& f) { return f.first == name; };
      auto it = std::find_if(fields.begin(), fields.end(), same);
      if (it != fields.end())
        it->second = value;
      else
        fields.emplace_back(name, value);
    }
    Answer a = Post("/v1/baremetal/create", fields);
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return "";
    return a.Json().value("SUBID", "");
  }
  // Created and past its install.
  std::string CreateActive(Fields extra = {}) {
    std::string id = Create(std::move(extra));
    // Five steps finish an install. Other servers gain the same time, so one created earlier in
    // the test becomes active as well.
    Advance(5 * kPace);
    return id;
  }
  // A snapshot fetched from a URL, past its fetch.
  std::string CompleteSnapshot() {
    Answer a = Post("/v1/snapshot/create_from_url", {{"url", "https://images.example/db.raw"}});
    EXPECT_EQ(a.status, 200) << a.body;
    // Returns before the clock is moved, since there is no fetch to wait for.
    if (a.status != 200) return "";
    // A fetch takes two steps. Until then the snapshot exists but an install from it is refused.
    Advance(2 * kPace);
    return a.Json().value("SNAPSHOTID", "");
  }
  // Asking by SUBID gives the record itself and not an object keyed by ID. For an unknown ID the
  // reply is plain text, so Json() throws; tests of that case call Get() directly.
  json Server(const std::string& id) { return Get("/v1/baremetal/list", {{"SUBID", id}}).Json(); }
  std::string Status(const std::string& id) { return Server(id).value("status", ""); }

  std::unique_ptr<Simulator> sim_;
};

// Checks the content type as well as the text, and compares it exactly, so even an added charset
// would fail.
void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  EXPECT_EQ(a.status, 400) << what;
  EXPECT_EQ(a.type, "text/plain") << what;
  EXPECT_EQ(a.body, text) << what;
}

TEST_F(BareMetalTest, CreateChecksTheInstallSourceAndStoresNothingWhenRefused) {
  const Fields base = {{"DCID", "1"}, {"METALPLANID", "100"}, {"OSID", "230"}};
  // Copies the valid order without the field named by `drop`, then replaces or adds the changes.
  // Replacing matters: a name sent twice would leave it open which value is being tested.
  auto with = [&](Fields changes, const std::string& drop = "") {
    Fields out;
    for (const auto& f : base) {
      if (f.first != drop) out.push_back(f);
    }
    for (auto& c : changes) {
      bool replaced = false;
      for (auto& f : out) {
        if (f.first == c.first) f.second = c.second, replaced = true;
      }
      if (!replaced) out.push_back(c);
    }
    return out;
  };
  // Most rows spoil one thing in a valid order, so the text can be traced to it. Plan 101 and
  // region 9 are each accepted as known but do not go together, and the refusal differs from that
  // of region 77, which is unknown. An empty value is refused just like a missing one for OSID and
  // SNAPSHOTID.
  struct Case {
    Fields fields;
    std::string text;
  } cases[] = {
      {with({}, "DCID"), "Invalid DCID"},
      {with({{"DCID", "77"}}), "Invalid DCID"},
      {with({}, "METALPLANID"), "Invalid METALPLANID"},
      {with({{"METALPLANID", "201"}}), "Invalid METALPLANID"},  // an instance plan
      {with({}, "OSID"), "Invalid OSID"},
      {with({{"OSID", ""}}), "Invalid OSID"},
      {with({{"METALPLANID", "101"}, {"DCID", "9"}}), "Plan 101 is not available in region 9"},
      {with({{"DCID", "40"}}), "Plan 100 is not available in region 40"},
      {with({{"OSID", "159"}}), "Invalid OSID: bare-metal servers cannot boot from an ISO"},
      {with({{"OSID", "186"}}), "Invalid APPID"},
      {with({{"OSID", "186"}, {"APPID", "3"}}), "Invalid APPID"},
      {with({{"APPID", "1"}}), "APPID is only used with OSID 186"},
      {with({{"OSID", "164"}}), "Invalid SNAPSHOTID"},
      {with({{"OSID", "164"}, {"SNAPSHOTID", ""}}), "Invalid SNAPSHOTID"},
      {with({{"SNAPSHOTID", "s1"}}), "SNAPSHOTID is only used with OSID 164"},
      {with({{"OSID", "186"}, {"APPID", "1"}, {"SNAPSHOTID", "s1"}}),
       "SNAPSHOTID is only used with OSID 164"},
      {with({{"enable_ipv6", "true"}}), "Invalid enable_ipv6: use yes or no"},
      {with({{"notify_activate", ""}}), "Invalid notify_activate: use yes or no"},
      {with({{"userdata", "not base64!"}}), "Invalid userdata: it must be base64"},
      {with({{"reserved_ip_v4", "1.2.3"}}), "Invalid reserved_ip_v4"},
      {with({{"SCRIPTID", ""}}), "Invalid SCRIPTID"},
      {with({{"SSHKEYID", "a,"}}), "Invalid SSHKEYID"},
  };
  for (const auto& c : cases) {
    ExpectRefused(Post("/v1/baremetal/create", c.fields), c.text, Encode(c.fields));
  }
  // One check after the whole table is enough: a single refused order that had been stored would
  // still be listed.
  EXPECT_EQ(Get("/v1/baremetal/list").body, "[]");
  // The instance paths know nothing of bare metal, nor the other way round.
  EXPECT_EQ(Get("/v1/server/list").body, "[]");
}

TEST_F(BareMetalTest, RecordFromThePlanAndSourceThenActiveAfterFivePaceSteps) {
  const std::string id = Create({{"label", "db 1"},
                                 {"tag", "blue"},
                                 {"enable_ipv6", "yes"},
                                 {"notify_activate", "no"},
                                 {"hostname", "db1"}});
  json s = Server(id);
  EXPECT_EQ(s["SUBID"], id);
  EXPECT_EQ(s["status"], "pending");
  // json compares types too, so 4 does not equal "4". The mix of numbers and text in this record
  // is part of what is checked.
  EXPECT_EQ(s["cpu_count"], 4);      // a number
  EXPECT_EQ(s["METALPLANID"], 100);  // a number
  EXPECT_EQ(s["DCID"], "1");         // text
  EXPECT_EQ(s["ram"], "32768 MB");
  EXPECT_EQ(s["disk"], "2x 240 GB SSD");
  EXPECT_EQ(s["location"], "New Jersey");
  EXPECT_EQ(s["os"], "Debian 12 x64");
  EXPECT_EQ(s["OSID"], "230");
  EXPECT_EQ(s["APPID"], "0");
  EXPECT_EQ(s["label"], "db 1");
  EXPECT_EQ(s["tag"], "blue");
  EXPECT_EQ(s["netmask_v4"], "255.255.254.0");
  EXPECT_FALSE(s["default_password"].get<std::string>().empty());
  // The order asked for IPv6, hence one network. The check is fatal because the next line reads
  // element 0.
  ASSERT_EQ(s["v6_networks"].size(), 1u);
  EXPECT_EQ(s["v6_networks"][0]["v6_network_size"], "64");
  // Fixes the number of members, so a new or lost one is noticed. `s` is not const, so reading a
  // missing member above would have added it as null and changed this count.
  EXPECT_EQ(s.size(), 19u) << s.dump();

  // At four steps, 240000 ms, the install must still be running; the fifth step, at 300000 ms,
  // completes it.
  Advance(4 * kPace);
  EXPECT_EQ(Status(id), "pending");
  Advance(kPace);
  EXPECT_EQ(Status(id), "active");

  const std::string app = Create({{"OSID", "186"}, {"APPID", "2"}});
  EXPECT_EQ(Server(app)["APPID"], "2");
  EXPECT_EQ(Server(app)["os"], "Application");
  // CompleteSnapshot() runs while the argument is being built, so the fetch is finished before the
  // order is sent. It also moves the clock by two steps.
  const std::string snap = Create({{"OSID", "164"}, {"SNAPSHOTID", CompleteSnapshot()}});
  EXPECT_EQ(Server(snap)["OSID"], "164");
}

TEST_F(BareMetalTest, InstallsOnlyFromASnapshotThatExistsAndIsComplete) {
  Answer fetched =
      Post("/v1/snapshot/create_from_url", {{"url", "https://images.example/disk.raw"}});
  ASSERT_EQ(fetched.status, 200) << fetched.body;
  // The ID is handed out while the fetch is still running, so the same snapshot can be tried
  // before and after it completes.
  const std::string pending = fetched.Json().value("SNAPSHOTID", "");
  // An unknown ID and one that is known but unfinished get different texts, so a client can tell
  // that waiting helps in the second case.
  const struct {
    std::string snapshot, text;
  } cases[] = {
      {"5f0e", "Invalid SNAPSHOTID"},
      {pending, "Snapshot " + pending + " is not complete yet"},
  };
  for (const auto& c : cases) {
    const Fields fields = {{"DCID", "1"}, {"METALPLANID", "100"}, {"OSID", "164"},
                           {"SNAPSHOTID", c.snapshot}};
    ExpectRefused(Post("/v1/baremetal/create", fields), c.text, c.snapshot);
  }
  EXPECT_EQ(Get("/v1/baremetal/list").body, "[]");
  // Two steps complete the fetch, and the ID that was just refused is now accepted.
  Advance(2 * kPace);
  EXPECT_NE(Create({{"OSID", "164"}, {"SNAPSHOTID", pending}}), "");
}

TEST_F(BareMetalTest, InstallsWaitForActiveAndStartOver) {
  const std::string id = Create();
  // OS 215 is a valid choice, accepted further down, so the refusal here is due to the running
  // install alone.
  ExpectRefused(Post("/v1/baremetal/os_change", {{"SUBID", id}, {"OSID", "215"}}),
                "Server is being installed; try again once it is active", "pending");
  Advance(5 * kPace);
  // The rows run in order on one server, and os_id and app_id are what its record must show after
  // each. The three refused ones leave 230 and 0. Choosing app 1 sets 186 and 1, changing to OS
  // 215 puts the app back to 0, and a reinstall keeps both. OSID 164 is refused here although a
  // new server may use it with a snapshot.
  struct Case {
    std::string path;
    Fields fields;
    std::string refused;  // "" : accepted, and the install starts over
    std::string os_id, app_id;
  } cases[] = {
      {"/v1/baremetal/os_change", {{"OSID", "164"}}, "Invalid OSID", "230", "0"},
      {"/v1/baremetal/os_change", {{"OSID", "999"}}, "Invalid OSID", "230", "0"},
      {"/v1/baremetal/app_change", {{"APPID", "9"}}, "Invalid APPID", "230", "0"},
      {"/v1/baremetal/app_change", {{"APPID", "1"}}, "", "186", "1"},
      {"/v1/baremetal/os_change", {{"OSID", "215"}}, "", "215", "0"},
      {"/v1/baremetal/reinstall", {}, "", "215", "0"},
  };
  for (const auto& c : cases) {
    Fields fields = {{"SUBID", id}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    Answer a = Post(c.path, fields);
    if (c.refused.empty()) {
      EXPECT_EQ(a.status, 200) << c.path << ": " << a.body;
      // Read before the clock moves, since this is what shows that the install has started over.
      EXPECT_EQ(Status(id), "pending") << c.path;
      Advance(5 * kPace);
    } else {
      ExpectRefused(a, c.refused, c.path);
    }
    // Holds for both outcomes: an accepted change has had its five steps, and a refused one must
    // not have started an install.
    EXPECT_EQ(Status(id), "active") << c.path;
    EXPECT_EQ(Server(id)["OSID"], c.os_id) << c.path;
    EXPECT_EQ(Server(id)["APPID"], c.app_id) << c.path;
  }
  // The name of the system follows the last accepted change and survives the reinstall.
  EXPECT_EQ(Server(id)["os"], "Ubuntu 22.04 x64");
}

TEST_F(BareMetalTest, UnknownIDsAreInvalidServerOnEveryPath) {
  const std::string id = CreateActive();
  ASSERT_EQ(Post("/v1/baremetal/destroy", {{"SUBID", id}}).status, 200);
  const char* gets[] = {"list",      "get_user_data",  "list_ipv4",       "list_ipv6",
                        "bandwidth", "os_change_list", "app_change_list", "get_app_info"};
  const char* posts[] = {"destroy",    "halt",      "reboot",  "reinstall",     "os_change",
                         "app_change", "label_set", "tag_set", "set_user_data", "ipv6_enable"};
  // Covers the ID of a destroyed server, one not created here, and an empty one. With 8 GET and 10
  // POST paths that makes 54 requests. The empty ID matters most for "list", which must refuse it
  // and not treat it as a listing without a filter.
  for (const std::string& subid : {id, std::string("999"), std::string("")}) {
    for (const char* path : gets) {
      ExpectRefused(Get(std::string("/v1/baremetal/") + path, {{"SUBID", subid}}), "Invalid server",
                    path);
    }
    for (const char* path : posts) {
      // The same fields go to all the paths, so some lack what they need: app_change gets no APPID
      // and set_user_data no userdata. They must still answer "Invalid server", which means the
      // server is looked up before the other fields are judged.
      ExpectRefused(Post(std::string("/v1/baremetal/") + path,
                         {{"SUBID", subid}, {"label", "x"}, {"tag", "x"}, {"OSID", "215"}}),
                    "Invalid server", path);
    }
  }
  // An instance ID is no bare-metal server either.
  const std::string instance =
      json::parse(Post("/v1/server/create", {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}})
                      .body)["SUBID"];
  ExpectRefused(Get("/v1/baremetal/list", {{"SUBID", instance}}), "Invalid server", "instance");
}

TEST_F(BareMetalTest, ListingsFilterAndSettingsStick) {
  const std::string a = CreateActive({{"label", "a"}, {"tag", "x"}});
  const std::string b = CreateActive({{"label", "b"}, {"tag", "x"}});
  // Returns the IDs in the order sent, so the checks below cover the order as well as the
  // selection.
  auto keys = [&](const Fields& query) { return Get("/v1/baremetal/list", query).KeysInOrder(); };
  EXPECT_EQ(keys({}), (std::vector<std::string>{a, b}));
  EXPECT_EQ(keys({{"tag", "x"}}), (std::vector<std::string>{a, b}));
  // Filters add up: both servers have the tag, but just one has the label too.
  EXPECT_EQ(keys({{"tag", "x"}, {"label", "b"}}), std::vector<std::string>{b});
  EXPECT_EQ(keys({{"main_ip", Server(a)["main_ip"]}}), std::vector<std::string>{a});
  // An empty value still filters. Neither server has an empty tag, so the result is empty and not
  // the full listing.
  EXPECT_EQ(Get("/v1/baremetal/list", {{"tag", ""}}).body, "[]");

  // An empty label is a valid value that clears the old one. Leaving a field out is different and
  // is refused, as the tag shows below.
  ASSERT_EQ(Post("/v1/baremetal/label_set", {{"SUBID", a}, {"label", ""}}).status, 200);
  ASSERT_EQ(Post("/v1/baremetal/tag_set", {{"SUBID", a}, {"tag", "y"}}).status, 200);
  ExpectRefused(Post("/v1/baremetal/tag_set", {{"SUBID", a}}), "Missing field tag", "no tag");
  EXPECT_EQ(Server(a)["label"], "");
  EXPECT_EQ(Server(a)["tag"], "y");

  ExpectRefused(Post("/v1/baremetal/set_user_data", {{"SUBID", a}, {"userdata", "%%"}}),
                "Invalid userdata: it must be base64", "bad user data");
  ASSERT_EQ(Post("/v1/baremetal/set_user_data", {{"SUBID", a}, {"userdata", "YWI="}}).status, 200);
  // The data comes back in the base64 form in which it was sent, not decoded.
  EXPECT_EQ(Get("/v1/baremetal/get_user_data", {{"SUBID", a}}).Json(),
            json({{"userdata", "YWI="}}));
}

TEST_F(BareMetalTest, AddressesAndBandwidth) {
  const std::string id = CreateActive();
  const json v4 = Get("/v1/baremetal/list_ipv4", {{"SUBID", id}}).Json();
  ASSERT_EQ(v4[id].size(), 1u);
  EXPECT_EQ(v4[id][0]["ip"], Server(id)["main_ip"]);
  EXPECT_EQ(v4[id][0]["type"], "main_ip");
  // A server without IPv6 is still listed, with an empty array under its ID.
  EXPECT_EQ(Get("/v1/baremetal/list_ipv6", {{"SUBID", id}}).Json(), json({{id, json::array()}}));

  ASSERT_EQ(Post("/v1/baremetal/ipv6_enable", {{"SUBID", id}}).status, 200);
  ASSERT_EQ(Post("/v1/baremetal/ipv6_enable", {{"SUBID", id}}).status, 200);  // no second one
  // Indexing the temporary reply copies the server's array out, so `v6` stays valid after this
  // line. One entry means that the second ipv6_enable was accepted without adding a network.
  const json v6 = Get("/v1/baremetal/list_ipv6", {{"SUBID", id}}).Json()[id];
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0]["network_size"], 64);  // a number, unlike the record's text
  EXPECT_EQ(Server(id)["v6_networks"][0]["v6_main_ip"], v6[0]["ip"]);

  const json bandwidth = Get("/v1/baremetal/bandwidth", {{"SUBID", id}}).Json();
  // Fatal, because element 0 is read below.
  ASSERT_FALSE(bandwidth["incoming_bytes"].empty());
  EXPECT_EQ(bandwidth["incoming_bytes"].size(), bandwidth["outgoing_bytes"].size());
  EXPECT_TRUE(bandwidth["incoming_bytes"][0][1].is_number_integer());
}

TEST_F(BareMetalTest, StateFileKeepsServersAndTheirClock) {
  std::string tmpl = (fs::temp_directory_path() / "nimbo-metal-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  Start(kPace, file);
  const std::string id = Create({{"label", "kept"}, {"userdata", "YWI="}});
  const json before = Server(id);
  EXPECT_EQ(before["status"], "pending");

  // The clock is not moved between the two simulators, so the whole record must match, with its
  // "pending" status, password and address.
  Start(kPace, file);  // a restart: the same record, and the install goes on
  EXPECT_EQ(Server(id), before);
  EXPECT_EQ(Get("/v1/baremetal/get_user_data", {{"SUBID", id}}).Json()["userdata"], "YWI=");
  Advance(5 * kPace);
  EXPECT_EQ(Status(id), "active");
  // A server created after the restart must not take over the ID of the one that was kept.
  EXPECT_NE(Create(), id);
  // Stops the simulator before its file is overwritten with damaged text.
  sim_.reset();

  // Each text is valid JSON with one wrong shape: an array where an object keyed by ID belongs, a
  // server without its record, an IPv6 entry without members, and a pace given as text. The
  // simulator must refuse to start on each of them.
  for (const char* text :
       {R"({"format": 1, "baremetal": [1]})",
        R"({"format": 1, "baremetal": {"1": {"label": "x"}}})",
        R"({"format": 1, "baremetal": {"1": {"record": {}, "ipv6": [{}]}}})",
        R"({"format": 1, "baremetal": {"1": {"record": {}, "pace_ms": "x"}}})"}) {
    { std::ofstream(file) << text; }
    // Start() would assert success, so the options are filled in by hand here.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
