// The simulator as its clients see it: over HTTP, in-process, on a free port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// Drives an in-process simulator over real HTTP and checks what clients can observe: the key
// check, catalogs, filters, the request log and injected faults. The fixture starts a new
// simulator for each test, so log entries, faults and backups do not carry over. Helpers send one
// request each over a fresh connection, with or without the key. Requests under /sim steer or
// inspect the simulator and do not count in its log, which lets the tests work out exact log
// sizes. Faults are used up by matching requests, so the order of calls within a test matters.
constexpr const char* kKey = "sim-test-key-7f3a9c";

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatorOptions options;
    options.api_key = kKey;
    auto started = Simulator::Start(options);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use sim_
    // without checking it for null.
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  httplib::Client NewClient() const {
    httplib::Client client("127.0.0.1", sim_->port());
    // Ten seconds without data ends the request with an empty result, so a simulator that hangs
    // fails a test instead of stalling the run.
    client.set_read_timeout(10, 0);
    return client;
  }

  // The result is empty when no reply arrived, while an HTTP error such as 403 still counts as a
  // reply. Tests therefore check the result itself before they read its status or body.
  httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
    return NewClient().Get(target, headers);
  }
  httplib::Result GetWithKey(const std::string& target) { return Get(target, {{"Api-Key", kKey}}); }
  httplib::Result Post(const std::string& target, const std::string& body,
                       const std::string& type = "application/json") {
    return NewClient().Post(target, body, type);
  }

  // ASSERT macros need a function returning void, so a failed request is recorded with ADD_FAILURE
  // and a null value returned. Its size is 0, which also fails the size checks callers make.
  json GetJson(const std::string& target) {
    auto res = GetWithKey(target);
    if (!res || res->status != 200) {
      ADD_FAILURE() << target << " failed";
      return json();
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << target;
    return json::parse(res->body);
  }

  std::unique_ptr<Simulator> sim_;
};

std::set<std::string> Keys(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Accepts digits and nothing else: "201" passes, while "", "-1", "1.5" and the JSON number 201 do
// not.
bool IsIntegerText(const json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(SimTest, BaseUrlNamesTheLoopbackPort) {
  EXPECT_EQ(sim_->base_url(), "http://127.0.0.1:" + std::to_string(sim_->port()));
  EXPECT_GT(sim_->port(), 0);
}

TEST_F(SimTest, ApiKeyIsCheckedOnlyOnNonPublicPaths) {
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  };
  // The key with an extra "x" shows that the whole value is compared and not just its beginning.
  // Public paths answer 200 both without a key and with a wrong one.
  const std::vector<Case> cases = {
      {"/v1/plans/list", {}, 200},
      {"/v1/regions/availability?DCID=1", {}, 200},
      {"/v1/os/list", {{"Api-Key", "wrong"}}, 200},  // public: a bad key does not matter
      {"/v1/account/info", {}, 403},
      {"/v1/account/info", {{"Api-Key", "wrong"}}, 403},
      {"/v1/account/info", {{"Api-Key", std::string(kKey) + "x"}}, 403},
      {"/v1/account/info", {{"Api-Key", ""}}, 403},
      {"/v1/backup/list", {}, 403},
      {"/v1/auth/info", {{"Authorization", kKey}}, 403},  // only Api-Key carries it
      {"/v1/account/info", {{"Api-Key", kKey}}, 200},
      {"/v1/auth/info", {{"api-key", kKey}}, 200},  // header names ignore case
      {"/v1/backup/list", {{"API-KEY", kKey}}, 200},
  };
  for (const auto& c : cases) {
    auto res = Get(c.target, c.headers);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(res->body, "Invalid API key");
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
    }
  }
}

TEST_F(SimTest, UnknownPathsAndWrongMethodsAnswerPlainText) {
  // The key is sent so that the answer can only be about the path; without it a 403 could hide the
  // 404.
  auto unknown = GetWithKey("/v1/nothing/here");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "text/plain");
  EXPECT_FALSE(unknown->body.empty());

  auto unknown_control = Get("/sim/nothing");
  ASSERT_TRUE(unknown_control);
  EXPECT_EQ(unknown_control->status, 404);

  // This path exists for GET, so the answer is 405 rather than 404. It is public, which is why no
  // key is needed to get that far.
  auto wrong_method = Post("/v1/os/list", "a=b", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->get_header_value("Content-Type"), "text/plain");

  auto health = Get("/sim/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
}

// Strict records must carry exactly one JSON kind per key (null aside):
// clients decode them with ordinary rules and fail on any other kind.
TEST_F(SimTest, CatalogRecordsCarryTheKindsClientsDecode) {
  // The kinds overlap: the string "1024" satisfies both kText and kIntText but not kInteger, and a
  // whole number satisfies both kInteger and kNumber. A table row should name the narrowest kind
  // clients depend on.
  enum Kind { kText, kIntText, kBool, kNumber, kInteger, kIntList, kTextList };
  struct Catalog {
    std::string path;
    std::string id_key;
    size_t count;
    std::vector<std::pair<std::string, Kind>> fields;
  };
  // Counts are exact, whereas fields are a minimum: extra keys in a record pass. The same name can
  // differ by catalog; price_per_month is text for ordinary plans and an integer for bare metal.
  // Adding a record to the seed means changing the count here.
  const std::vector<Catalog> catalogs = {
      {"/v1/regions/list",
       "DCID",
       4,
       {{"DCID", kIntText},
        {"name", kText},
        {"country", kText},
        {"continent", kText},
        {"state", kText},
        {"ddos_protection", kBool},
        {"block_storage", kBool},
        {"regioncode", kText}}},
      {"/v1/plans/list",
       "VPSPLANID",
       6,
       {{"VPSPLANID", kIntText},
        {"name", kText},
        {"vcpu_count", kIntText},
        {"ram", kText},
        {"disk", kText},
        {"bandwidth", kText},
        {"bandwidth_gb", kText},
        {"price_per_month", kText},
        {"windows", kBool},
        {"plan_type", kText},
        {"available_locations", kIntList},
        {"deprecated", kBool}}},
      {"/v1/plans/list_vc2",
       "VPSPLANID",
       4,
       {{"VPSPLANID", kIntText},
        {"name", kText},
        {"vcpu_count", kIntText},
        {"ram", kText},
        {"disk", kText},
        {"bandwidth", kText},
        {"bandwidth_gb", kText},
        {"price_per_month", kText},
        {"plan_type", kText}}},
      {"/v1/app/list",
       "APPID",
       3,
       {{"APPID", kIntText},
        {"name", kText},
        {"short_name", kText},
        {"deploy_name", kText},
        {"surcharge", kNumber}}},
      {"/v1/plans/list_baremetal",
       "METALPLANID",
       2,
       {{"METALPLANID", kIntText},
        {"name", kText},
        {"cpu_count", kInteger},
        {"cpu_model", kText},
        {"ram", kInteger},
        {"disk", kText},
        {"bandwidth_tb", kInteger},
        {"price_per_month", kInteger},
        {"plan_type", kText},
        {"deprecated", kBool},
        {"available_locations", kIntList}}},
      {"/v1/backup/list",
       "BACKUPID",
       3,
       {{"BACKUPID", kText},
        {"date_created", kText},
        {"description", kText},
        {"size", kText},
        {"status", kText}}},
  };
  auto has_kind = [](const json& v, Kind kind) {
    switch (kind) {
      case kText:
        return v.is_string();
      case kIntText:
        return IsIntegerText(v);
      case kBool:
        return v.is_boolean();
      case kNumber:
        return v.is_number();
      case kInteger:
        return v.is_number_integer();
      case kIntList:
        // all_of is true for an empty range, so an empty list passes as either list kind. Where
        // emptiness matters it has to be checked separately, as is done for acls below.
        return v.is_array() &&
               std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_number_integer(); });
      case kTextList:
        return v.is_array() &&
               std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
    }
    return false;
  };
  for (const auto& c : catalogs) {
    json list = GetJson(c.path);
    ASSERT_TRUE(list.is_object()) << c.path;
    EXPECT_EQ(list.size(), c.count) << c.path;
    for (const auto& [id, record] : list.items()) {
      // value() falls back to "" when the key is missing, and that cannot equal a real ID, so a
      // record without its ID fails here too.
      EXPECT_EQ(record.value(c.id_key, ""), id) << c.path;  // keyed by the record's own ID
      for (const auto& [key, kind] : c.fields) {
        // Presence is checked first and fatally, because [] on a missing key either inserts a null
        // or, on a const value, is undefined.
        ASSERT_TRUE(record.contains(key)) << c.path << " " << id << " " << key;
        EXPECT_TRUE(has_kind(record[key], kind)) << c.path << " " << id << " " << key;
      }
    }
  }

  json account = GetJson("/v1/account/info");
  for (const char* key :
       {"balance", "pending_charges", "last_payment_date", "last_payment_amount"}) {
    EXPECT_TRUE(account[key].is_string()) << key;
  }
  json auth = GetJson("/v1/auth/info");
  EXPECT_TRUE(has_kind(auth["acls"], kTextList));
  EXPECT_FALSE(auth["acls"].empty());
  EXPECT_TRUE(auth["email"].is_string());
  EXPECT_TRUE(auth["name"].is_string());
}

// The operating systems are decoded leniently, so the catalog mixes kinds on
// purpose; every ID must still read as an integer.
TEST_F(SimTest, OperatingSystemsMixKindsAndHoldTheSpecialImages) {
  json list = GetJson("/v1/os/list");
  ASSERT_EQ(list.size(), 8u);
  std::set<std::string> kinds_of_id, kinds_of_windows;
  int windows = 0;
  for (const auto& [id, os] : list.items()) {
    const json& osid = os["OSID"];
    EXPECT_TRUE(osid.is_number_integer() || IsIntegerText(osid)) << id;
    // dump() on a string would add quotes, so text is taken as it is and just numbers are dumped.
    // The ID 159 and the ID "159" both compare equal to the object key "159".
    EXPECT_EQ(osid.is_string() ? osid.get<std::string>() : osid.dump(), id);
    kinds_of_id.insert(osid.type_name());
    kinds_of_windows.insert(os["windows"].type_name());
    // The flag may be a boolean or text, so both spellings of true are counted; checking one of
    // them could miss the single Windows image.
    if (os["windows"] == true || os["windows"] == "true") ++windows;
    for (const char* key : {"name", "arch", "family"}) EXPECT_TRUE(os[key].is_string()) << id;
  }
  // Comparing the sets of type names proves that both kinds really occur. If the catalog were
  // tidied to one kind, the lenient decoding would no longer be exercised.
  EXPECT_EQ(kinds_of_id, (std::set<std::string>{"number", "string"}));
  EXPECT_EQ(kinds_of_windows, (std::set<std::string>{"boolean", "string"}));
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(list["159"]["name"], "Custom");
  EXPECT_EQ(list["164"]["name"], "Snapshot");
  EXPECT_EQ(list["186"]["name"], "Application");
}

TEST_F(SimTest, QueryFiltersSelectRecords) {
  struct Case {
    std::string target;
    std::string body;  // exact body, when set
    std::set<std::string> ids;
  };
  // Filters combine: SUBID=900001 selects the backups ending in 50 and 51, so adding the BACKUPID
  // ending in 52 leaves none. An empty result is the array "[]", not an empty object. "SUBID=" is
  // still a filter and matches nothing. Type vc2 leaves out plan 401, which vc2z selects, so the
  // type is compared whole and not as a prefix.
  const std::vector<Case> cases = {
      {"/v1/backup/list", "", {"b0a1c2d3e4f50", "b0a1c2d3e4f51", "b0a1c2d3e4f52"}},
      {"/v1/backup/list?SUBID=900001", "", {"b0a1c2d3e4f50", "b0a1c2d3e4f51"}},
      {"/v1/backup/list?BACKUPID=b0a1c2d3e4f52", "", {"b0a1c2d3e4f52"}},
      {"/v1/backup/list?SUBID=900001&BACKUPID=b0a1c2d3e4f52", "[]", {}},
      {"/v1/backup/list?SUBID=424242", "[]", {}},
      {"/v1/backup/list?SUBID=", "[]", {}},
      {"/v1/backup/list?BACKUPID=nope", "[]", {}},
      {"/v1/plans/list", "", {"201", "202", "203", "29", "115", "401"}},
      {"/v1/plans/list?type=vc2", "", {"201", "202", "203", "29"}},
      {"/v1/plans/list?type=DEDICATED", "", {"115"}},
      {"/v1/plans/list?type=vc2z", "", {"401"}},
      {"/v1/plans/list?type=all", "", {"201", "202", "203", "29", "115", "401"}},
      {"/v1/plans/list?type=unknown", "[]", {}},
      {"/v1/plans/list_vdc2", "", {"115"}},
      {"/v1/plans/list_vc2z", "", {"401"}},
  };
  for (const auto& c : cases) {
    auto res = GetWithKey(c.target);
    ASSERT_TRUE(res) << c.target;
    ASSERT_EQ(res->status, 200) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body) << c.target;
    }
    // Rows without IDs expect "[]", which the exact comparison above has already settled.
    if (c.ids.empty()) continue;
    EXPECT_EQ(Keys(json::parse(res->body)), c.ids) << c.target;
  }
}

TEST_F(SimTest, AvailabilityListsDeployablePlansOfARegion) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Bodies are compared as text, so ascending order and the lack of spaces are part of what is
  // tested. For region 1, type vc2 narrows the five plans to 201, 202 and 203. An unknown region
  // is an empty list, but a missing or non-numeric DCID is an error, and "1x" shows that the whole
  // value must be a number.
  const std::vector<Case> cases = {
      {"/v1/regions/availability?DCID=1", 200, "[115,201,202,203,401]"},
      {"/v1/regions/availability?DCID=1&type=vc2", 200, "[201,202,203]"},
      {"/v1/regions/availability?DCID=9&type=vc2z", 200, "[401]"},
      {"/v1/regions/availability?DCID=40", 200, "[]"},  // a region without plans
      {"/v1/regions/availability?DCID=77", 200, "[]"},  // no such region
      {"/v1/regions/availability_vc2?DCID=2", 200, "[201,202]"},
      {"/v1/regions/availability_vdc2?DCID=2", 200, "[115]"},
      {"/v1/regions/availability_baremetal?DCID=1", 200, "[100,101]"},
      {"/v1/regions/availability_baremetal?DCID=9", 200, "[100]"},
      {"/v1/regions/availability", 400, "Invalid DCID"},
      {"/v1/regions/availability?DCID=ams", 400, "Invalid DCID"},
      {"/v1/regions/availability_vc2?DCID=1x", 400, "Invalid DCID"},
  };
  for (const auto& c : cases) {
    auto res = Get(c.target);  // public: no key
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(res->body, c.body) << c.target;
  }
}

TEST_F(SimTest, RequestLogRecordsApiRequestsWithoutTheKey) {
  ASSERT_TRUE(Get("/sim/health"));  // control paths are not logged
  httplib::Headers headers = {{"Api-Key", kKey}, {"X-Trace", "t1"}};
  ASSERT_TRUE(NewClient().Get("/v1/plans/list?type=vc2&x=1&x=a%20b", headers));
  // Just the arrival of a reply is checked, not its status: the log has to record the request
  // whatever the answer was.
  ASSERT_TRUE(NewClient().Post("/v1/server/create", headers,
                               "label=a+b%26c&DCID=1&NETWORKID%5B%5D=n1&NETWORKID%5B%5D=n2",
                               "application/x-www-form-urlencoded"));
  ASSERT_TRUE(
      NewClient().Post("/v1/server/create", headers, "{\"label\":\"x\"}", "application/json"));
  // Bytes that are not UTF-8 must not make the log unreadable.
  ASSERT_TRUE(NewClient().Get("/v1/os/list?name=%FF%FE"));

  auto res = Get("/sim/requests");
  ASSERT_TRUE(res);
  // The raw text is searched before parsing, so the key would be found in any field, including one
  // this test does not look at by name.
  EXPECT_EQ(res->body.find(kKey), std::string::npos) << "the key leaked into the log";
  json log = json::parse(res->body);
  ASSERT_TRUE(log.is_array());
  // Three GET or POST calls with headers and one bare GET make four; the health request at the
  // start would make it five if control paths were logged.
  ASSERT_EQ(log.size(), 4u);
  for (const json& entry : log) {
    EXPECT_EQ(Keys(entry), (std::set<std::string>{"method", "path", "query", "headers", "form"}));
  }
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/v1/plans/list");
  // Values are kept as lists even when there is one, in the order sent and already decoded:
  // "x=1&x=a%20b" becomes ["1", "a b"].
  EXPECT_EQ(log[0]["query"], (json{{"type", {"vc2"}}, {"x", {"1", "a b"}}}));
  EXPECT_EQ(log[0]["form"], json::object());
  EXPECT_EQ(log[0]["headers"]["X-Trace"], "t1");
  // The header stays in the log with its value masked, so a test can still see that a key was
  // sent.
  EXPECT_EQ(log[0]["headers"]["Api-Key"], "****");

  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(log[1]["path"], "/v1/server/create");
  EXPECT_EQ(log[1]["query"], json::object());
  EXPECT_EQ(log[1]["form"],
            (json{{"DCID", {"1"}}, {"NETWORKID[]", {"n1", "n2"}}, {"label", {"a b&c"}}}));
  EXPECT_EQ(log[1]["headers"]["Content-Type"], "application/x-www-form-urlencoded");

  EXPECT_EQ(log[2]["form"], json::object());  // only URL-encoded bodies are forms
  // Checks that the value is present without fixing its text, since bytes FF FE have no direct
  // form in JSON.
  EXPECT_EQ(log[3]["query"]["name"].size(), 1u);
}

TEST_F(SimTest, ResetClearsLogAndFaults) {
  ASSERT_TRUE(Get("/v1/os/list"));
  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/os/list", "status": 500, "count": 3})")->status,
            200);
  auto reset = Post("/sim/reset", "");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->status, 200);
  // The log has to be read before the next /v1 request, which would add an entry of its own.
  EXPECT_EQ(Get("/sim/requests")->body, "[]");
  EXPECT_EQ(Get("/sim/faults")->body, "[]");
  // Three faults were pending and none had been used, so a 200 here shows that reset dropped them
  // all.
  EXPECT_EQ(Get("/v1/os/list")->status, 200);
  EXPECT_EQ(GetJson("/v1/backup/list").size(), 3u);
}

TEST_F(SimTest, FaultBodiesOfAnyBytesComeAsHex) {
  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/os/list", "status": 500, "body_hex": "61ff62"})")
                ->status,
            200);
  // The pending fault lists its body the way it came: JSON cannot hold it.
  EXPECT_EQ(json::parse(Get("/sim/faults")->body).at(0).at("body_hex"), "61ff62");
  auto res = Get("/v1/os/list");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The literal is split because a hex escape takes as many hex digits as follow, and "b" is one:
  // "\xffb" would be read as a single escape. The bytes match 61, ff and 62 from the fault.
  EXPECT_EQ(res->body, "a\xff" "b");

  // In turn: an odd number of digits, characters that are not hex, both kinds of body at once, and
  // a body without a status to send it with.
  for (const char* bad : {R"({"path": "/x", "status": 500, "body_hex": "6"})",
                          R"({"path": "/x", "status": 500, "body_hex": "zz"})",
                          R"({"path": "/x", "status": 500, "body": "a", "body_hex": "61"})",
                          R"({"path": "/x", "body_hex": "61"})"}) {
    EXPECT_EQ(Post("/sim/faults", bad)->status, 400) << bad;
  }
}

TEST_F(SimTest, StatusFaultAnswersNRequestsThenStops) {
  // The method is given in lower case and still has to match GET requests.
  auto added = Post("/sim/faults", R"({"path": "/v1/os/list", "method": "get", "count": 2,
                                       "status": 500, "body": "boom"})");
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;
  // A fault for another method or path leaves these alone.
  ASSERT_EQ(
      Post("/sim/faults", R"({"path": "/v1/os/list", "method": "POST", "status": 418})")->status,
      200);

  EXPECT_EQ(GetJson("/v1/app/list").size(), 3u);
  for (int i = 0; i < 2; ++i) {
    auto res = Get("/v1/os/list");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "boom");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
  }
  auto normal = Get("/v1/os/list");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 200);
  EXPECT_EQ(json::parse(normal->body).size(), 8u);

  // Faults come before the key check, and the requests they answer are logged.
  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/account/info", "status": 503})")->status, 200);
  // No key is sent, so the normal answer would be 403; getting 503 proves that the fault was
  // applied first.
  EXPECT_EQ(Get("/v1/account/info")->status, 503);
  // One request to the app list, three to the OS list and one to the account make five. The /sim
  // calls in between are not counted.
  EXPECT_EQ(json::parse(Get("/sim/requests")->body).size(), 5u);
}

TEST_F(SimTest, CloseFaultDropsTheConnectionWithoutReply) {
  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/regions/list", "action": "close"})")->status, 200);
  auto dropped = Get("/v1/regions/list");
  // GoogleTest evaluates the streamed message just when the check fails, which means a reply
  // exists, so reading its status there does not touch an empty result.
  EXPECT_FALSE(dropped) << "got a reply with status " << dropped->status;
  // The fault gave no count and is used up after one request, so the same path answers normally
  // again.
  auto next = Get("/v1/regions/list");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(SimTest, DelayFaultStillAnswersNormally) {
  // An array adds several faults at once, and each request takes the first one that matches. The
  // first has a delay and no status, so the normal answer follows; the second delays and then
  // sends 502; the third request finds none left.
  ASSERT_EQ(Post("/sim/faults", R"([{"path": "/v1/app/list", "delay_ms": 20},
                                     {"path": "/v1/app/list", "delay_ms": 20, "status": 502}])")
                ->status,
            200);
  auto first = Get("/v1/app/list");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(json::parse(first->body).size(), 3u);
  EXPECT_EQ(Get("/v1/app/list")->status, 502);
  EXPECT_EQ(Get("/v1/app/list")->status, 200);
}

TEST_F(SimTest, BadFaultsAreRefusedAndDeleteClearsFaults) {
  const std::vector<std::string> bad = {
      "not json",
      R"({"count": 1, "status": 500})",                         // no path
      R"({"path": "v1/os/list", "status": 500})",               // not absolute
      R"({"path": "/v1/os/list", "status": 99})",               // no such status
      R"({"path": "/v1/os/list", "status": "500"})",            // wrong kind
      R"({"path": "/v1/os/list", "status": 500, "count": 0})",  // never applies
      R"({"path": "/v1/os/list", "action": "explode"})",        // unknown action
      R"({"path": "/v1/os/list", "action": "close", "status": 500})",
      R"({"path": "/v1/os/list"})",                              // does nothing
      R"({"path": "/v1/os/list", "status": 500, "stauts": 1})",  // typo
      R"([{"path": "/v1/os/list", "status": 500}, 7])",          // one bad element spoils all
  };
  for (const auto& body : bad) {
    auto res = Post("/sim/faults", body);
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
  }
  // Proves that refused input left nothing behind. The last row matters most here: its first
  // element is valid, yet it must not be kept when the second is not.
  EXPECT_EQ(Get("/sim/faults")->body, "[]");

  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/os/list", "status": 500, "count": 9})")->status,
            200);
  // A fault with a count of 9 is listed as one entry, not nine. All nine uses are still open when
  // it is deleted, so the 200 below can only come from the deletion.
  EXPECT_EQ(json::parse(Get("/sim/faults")->body).size(), 1u);
  auto cleared = NewClient().Delete("/sim/faults");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_EQ(Get("/v1/os/list")->status, 200);
}

TEST_F(SimTest, ParallelClientsAllSucceedAndFaultsApplyExactlyNTimes) {
  ASSERT_EQ(Post("/sim/faults", R"({"path": "/v1/app/list", "count": 5, "status": 503})")->status,
            200);
  constexpr int kThreads = 12;
  constexpr int kRequests = 15;
  std::atomic<int> ok{0}, faulted{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while threads
    // start. The rest is captured by reference, which is fine as long as the threads are joined
    // before this scope ends.
    threads.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", sim_->port());
      client.set_keep_alive(t % 2 == 0);  // both fresh and reused connections
      for (int i = 0; i < kRequests; ++i) {
        // Of the 15 requests, numbers 0, 3, 6, 9 and 12 use the key, five per thread. Over 12
        // threads that is 60 account requests and 120 to the app list, far more than the 5 faults
        // waiting there.
        const bool keyed = i % 3 == 0;
        auto res = keyed ? client.Get("/v1/account/info", {{"Api-Key", kKey}})
                         : client.Get("/v1/app/list");
        if (!res) {
          ++other;
        } else if (res->status == 200) {
          ++ok;
        } else if (res->status == 503 && !keyed) {
          // A 503 counts as a fault only on the app list. On the account path it would mean that a
          // fault hit the wrong request, so it falls through to other.
          ++faulted;
        } else {
          ++other;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Of 180 requests exactly 5 are faulted and 175 succeed. Two threads taking the same fault would
  // raise the first number, and a lost reply would show up in other.
  EXPECT_EQ(faulted.load(), 5);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(ok.load(), kThreads * kRequests - 5);
  // All 180 requests must be in the log, the faulted ones included, so an entry lost when threads
  // append at the same time would be noticed.
  EXPECT_EQ(json::parse(Get("/sim/requests")->body).size(), size_t{kThreads * kRequests});
}

}  // namespace
}  // namespace nimbosim
