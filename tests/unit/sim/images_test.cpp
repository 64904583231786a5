// The simulated snapshot and ISO paths, as a client sees them: over HTTP,
// in-process. Images complete on the simulator's clock, which "/sim/clock"
// moves forward, so no test sleeps or depends on timing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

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

// Shared by Start and Call, which have to agree on it.
constexpr const char* kKey = "images-test-key-7e21";
// One minute in milliseconds. An image is still pending after one such step and complete after
// two, so tests advance the clock by 2 * kPace, 120000 ms, to finish it.
constexpr int64_t kPace = 60000;  // no image completes by itself during a test

// Joins the fields as name=value pairs with "&" and escapes both sides, keeping their order. The
// escaping is needed because the URLs sent as values contain "?", "&" and even a newline: a value
// "x&y" goes out as x%26y and stays one field.
std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += httplib::detail::encode_query_param(name) + '=' +
           httplib::detail::encode_query_param(value);
  }
  return out;
}

// Carries the content type as well, because ExpectRefused checks that refusals are plain text.
struct Answer {
  int status = 0;
  std::string body;
  std::string type;
  json Json() const { return json::parse(body); }
};

// Pace and Advance control time through the simulator's own control paths. A test sets the pace
// before it creates an image, checks the pending state, then advances the clock and looks again.
// Snapshot and Iso fetch the current entry on each call, so a value read before an advance is out
// of date after it.
class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  void Start(std::optional<fs::path> state_file = std::nullopt) {
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    // The pace starts at 0; a test that needs to see an image pending must call Pace before
    // creating it.
    options.pace_ms = 0;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  Answer Call(const std::string& method, const std::string& path, const Fields& fields = {}) {
    httplib::Client client("127.0.0.1", sim_->port());
    client.set_read_timeout(10, 0);
    httplib::Headers headers = {{"Api-Key", kKey}};
    // Encode serves both methods: its result is the form body of a POST and, after a "?", the
    // query of a GET. Without fields the path is sent bare.
    httplib::Result res =
        method == "POST"
            ? client.Post(path, headers, Encode(fields), "application/x-www-form-urlencoded")
            : client.Get(fields.empty() ? path : path + "?" + Encode(fields), headers);
    if (!res) {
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
  // Control paths take JSON and are called without the Api-Key header, so this does not go through
  // Call. Being void, it can use ASSERT.
  void Control(const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", sim_->port());
    auto res = client.Post(path, body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << path;
  }
  void Pace(int64_t ms) { Control("/sim/config", {{"pace_ms", ms}}); }
  void Advance(int64_t ms) { Control("/sim/clock", {{"advance_ms", ms}}); }

  // Creates the server that snapshots are taken of. The "215" sent here is the OSID that its
  // snapshots show.
  std::string Server() {
    Answer a = Post("/v1/server/create", {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("SUBID", "") : "";
  }
  // Returns the answer unchecked, since tests expect refusals as well as successes. The caller has
  // to supply the OSID along with the image's ID.
  Answer ServerFrom(const Fields& source) {
    Fields fields = {{"DCID", "1"}, {"VPSPLANID", "201"}};
    fields.insert(fields.end(), source.begin(), source.end());
    return Post("/v1/server/create", fields);
  }
  // An unknown ID lists as "[]", which becomes null here. Otherwise the entry is taken out of an
  // object keyed by ID.
  json Snapshot(const std::string& id) {
    Answer a = Get("/v1/snapshot/list", {{"SNAPSHOTID", id}});
    return a.body == "[]" ? json() : a.Json()[id];
  }
  // Fetches the whole listing and picks one image by the text form of its ID; null when it is not
  // there.
  json Iso(const std::string& id) {
    Answer a = Get("/v1/iso/list");
    return a.body == "[]" ? json() : a.Json().value(id, json());
  }

  std::unique_ptr<Simulator> sim_;
};

void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  EXPECT_EQ(a.status, 400) << what;
  EXPECT_EQ(a.type, "text/plain") << what;
  EXPECT_EQ(a.body, text) << what;
}

// Accepts lower-case digits only. The type is tested first, because get would throw on a value
// that is not a string.
bool IsHex(const json& v, size_t length) {
  return v.is_string() && v.get<std::string>().size() == length &&
         v.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ImagesTest, SnapshotOfAServerCompletesOnThePaceAndThenInstallsServers) {
  const std::string server = Server();
  // Set after the server was created, so it is the snapshot that is made at this pace.
  Pace(kPace);
  Answer created = Post("/v1/snapshot/create", {{"SUBID", server}, {"description", "v1"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = created.Json().value("SNAPSHOTID", "");
  EXPECT_TRUE(IsHex(id, 13)) << id;
  EXPECT_EQ(created.Json()["status"], "pending");

  const json pending = Snapshot(id);
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_EQ(pending["description"], "v1");
  EXPECT_EQ(pending["size"], "0");
  // Taken over from the server, which was created with OSID 215.
  EXPECT_EQ(pending["OSID"], "215");
  EXPECT_EQ(pending["APPID"], "0");
  EXPECT_TRUE(pending["date_created"].is_string());
  ExpectRefused(ServerFrom({{"OSID", "164"}, {"SNAPSHOTID", id}}),
                "Snapshot " + id + " is not complete yet", "pending snapshot");

  // The first step ends short of completion and the second reaches it, so both sides of the change
  // are checked.
  Advance(kPace);
  EXPECT_EQ(Snapshot(id)["status"], "pending");
  Advance(kPace);
  const json complete = Snapshot(id);
  EXPECT_EQ(complete["status"], "complete");
  // 25 * 2^30 is 26843545600, which does not fit in 32 bits, hence the LL. The size is compared as
  // text because a snapshot lists it as a string.
  EXPECT_EQ(complete["size"], std::to_string(25LL << 30));  // plan 201's 25 GB disk
  // The same request that was refused while the snapshot was pending.
  EXPECT_EQ(ServerFrom({{"OSID", "164"}, {"SNAPSHOTID", id}}).status, 200);

  ExpectRefused(ServerFrom({{"OSID", "164"}, {"SNAPSHOTID", "0000000000000"}}),
                "Invalid SNAPSHOTID", "unknown snapshot");
  ExpectRefused(Post("/v1/snapshot/create", {{"SUBID", "999"}}), "Invalid server", "no server");
  ExpectRefused(Post("/v1/snapshot/create"), "Invalid server", "no SUBID");
  // Without a description the snapshot has an empty one.
  const std::string bare = Post("/v1/snapshot/create", {{"SUBID", server}}).Json()["SNAPSHOTID"];
  // The key is present with an empty string, not missing or null.
  EXPECT_EQ(Snapshot(bare)["description"], "");
}

TEST_F(ImagesTest, FetchedImagesNeedAWellFormedHttpURL) {
  const std::string refused = "Invalid URL: only well-formed http and https URLs can be fetched";
  // Covers what must be accepted: a scheme in upper case, a port, a user name, an IPv6 host in
  // brackets, and a host with no path at all.
  const char* good[] = {
      "http://images.example/disk.raw",
      "HTTPS://images.example:8443/a/b.iso?sig=1&x",
      "https://user@images.example/x.iso",
      "http://[2001:db8::1]:8080/x.iso",
      "http://images.example",
  };
  // Covers another scheme or none, an empty host, a space, a line break, a port that is not a
  // number and a bracket that is never closed.
  const char* bad[] = {
      "",
      "ftp://images.example/x.iso",
      "file:///etc/passwd",
      "images.example/x.iso",
      "http://",
      "http:///x.iso",
      "https://:80/x.iso",
      "http://images example/x.iso",
      "http://images.example/x\ny.iso",
      "http://images.example:port/x.iso",
      "http://[2001:db8::1/x.iso",
  };
  // Both paths have to apply the same rule with the same text, so they share the lists.
  for (const char* path : {"/v1/snapshot/create_from_url", "/v1/iso/create_from_url"}) {
    for (const char* url : good) {
      EXPECT_EQ(Post(path, {{"url", url}}).status, 200) << path << " " << url;
    }
    for (const char* url : bad) ExpectRefused(Post(path, {{"url", url}}), refused, url);
    // A missing field is refused just like the empty string in the list.
    ExpectRefused(Post(path), refused, "no url");
  }
}

TEST_F(ImagesTest, SnapshotFromURLCarriesTheFileNameAndASizeOnceComplete) {
  Pace(kPace);
  // With no description of its own, the snapshot gets the last part of the URL's path, cut before
  // the "?": "disk.raw".
  Answer created = Post("/v1/snapshot/create_from_url",
                        {{"url", "https://images.example/base/disk.raw?token=abc"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = created.Json()["SNAPSHOTID"];
  json s = Snapshot(id);
  EXPECT_EQ(s["status"], "pending");
  EXPECT_EQ(s["description"], "disk.raw") << "the query (which may hold a secret) stays out";
  EXPECT_EQ(s["size"], "0");
  Advance(2 * kPace);
  s = Snapshot(id);
  EXPECT_EQ(s["status"], "complete");
  // Only that a size appears is checked, not which one.
  EXPECT_NE(s["size"], "0");
}

TEST_F(ImagesTest, PrivateIsoCompletesOnThePaceAndThenBootsServers) {
  Pace(kPace);
  Answer created = Post("/v1/iso/create_from_url", {{"url", "https://images.example/x/boot.iso"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const json reply = created.Json();
  // An ISO's ID is a JSON number, unlike a snapshot's, which is a string. It is turned into text
  // below for the form fields and the listing's keys.
  ASSERT_TRUE(reply["ISOID"].is_number_integer()) << created.body;
  const std::string id = std::to_string(reply["ISOID"].get<int64_t>());

  json iso = Iso(id);
  EXPECT_EQ(iso["status"], "pending");
  EXPECT_EQ(iso["filename"], "boot.iso");
  // The size is a number here, while a pending snapshot has the string "0".
  EXPECT_EQ(iso["size"], 0);
  EXPECT_EQ(iso["md5sum"], "");
  ExpectRefused(ServerFrom({{"OSID", "159"}, {"ISOID", id}}), "ISO " + id + " is not complete yet",
                "pending ISO");

  Advance(2 * kPace);
  iso = Iso(id);
  EXPECT_EQ(iso["status"], "complete");
  EXPECT_TRUE(iso["size"].is_number_integer() && iso["size"].get<int64_t>() > 0);
  // An MD5 sum has 128 bits, or 32 hex digits; SHA-512 has 512 bits, or 128 digits.
  EXPECT_TRUE(IsHex(iso["md5sum"], 32)) << iso;
  EXPECT_TRUE(IsHex(iso["sha512sum"], 128)) << iso;
  EXPECT_EQ(ServerFrom({{"OSID", "159"}, {"ISOID", id}}).status, 200);
  // A public image boots servers too; an unknown one does not.
  EXPECT_EQ(ServerFrom({{"OSID", "159"}, {"ISOID", "204515"}}).status, 200);
  ExpectRefused(ServerFrom({{"OSID", "159"}, {"ISOID", "424242"}}), "Invalid ISOID", "unknown");
  // A URL without a file name still gives the image one.
  const json unnamed = Post("/v1/iso/create_from_url", {{"url", "http://images.example/"}}).Json();
  // The path ends in "/", so there is no last part to use and a fixed name takes its place.
  EXPECT_EQ(unnamed["filename"], "image.iso");
}

TEST_F(ImagesTest, ListingsAndDestroy) {
  EXPECT_EQ(Get("/v1/snapshot/list").body, "[]");
  EXPECT_EQ(Get("/v1/iso/list").body, "[]");
  const json publics = Get("/v1/iso/list_public").Json();
  ASSERT_EQ(publics.size(), 3u);
  // The keys are text and the IDs inside are numbers, so they are compared after conversion.
  // items() only refers to its JSON value, which is why the listing is kept in a variable.
  for (const auto& [key, iso] : publics.items()) {
    EXPECT_EQ(std::to_string(iso["ISOID"].get<int64_t>()), key);
    EXPECT_TRUE(iso["name"].is_string() && iso["description"].is_string());
  }

  const std::string server = Server();
  const std::string a = Post("/v1/snapshot/create", {{"SUBID", server}}).Json()["SNAPSHOTID"];
  const std::string b = Post("/v1/snapshot/create", {{"SUBID", server}}).Json()["SNAPSHOTID"];
  // Two snapshots of the same server are separate images with their own IDs.
  EXPECT_NE(a, b);
  EXPECT_EQ(Get("/v1/snapshot/list").Json().size(), 2u);
  // Asked for one ID, the listing holds that one only, or nothing.
  const json only = Get("/v1/snapshot/list", {{"SNAPSHOTID", b}}).Json();
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[b]["SNAPSHOTID"], b);
  EXPECT_EQ(Get("/v1/snapshot/list", {{"SNAPSHOTID", "nope"}}).body, "[]");
  // An empty SNAPSHOTID still counts as a filter and matches nothing; only leaving the field out
  // lists them all.
  EXPECT_EQ(Get("/v1/snapshot/list", {{"SNAPSHOTID", ""}}).body, "[]");

  ExpectRefused(Post("/v1/snapshot/destroy", {{"SNAPSHOTID", "nope"}}), "Invalid SNAPSHOTID",
                "unknown snapshot");
  ASSERT_EQ(Post("/v1/snapshot/destroy", {{"SNAPSHOTID", a}}).status, 200);
  EXPECT_TRUE(Snapshot(a).is_null());
  // Once destroyed, an ID is answered like one that never existed.
  ExpectRefused(Post("/v1/snapshot/destroy", {{"SNAPSHOTID", a}}), "Invalid SNAPSHOTID", "twice");

  const json iso = Post("/v1/iso/create_from_url", {{"url", "http://h/a.iso"}}).Json();
  const std::string iso_id = std::to_string(iso["ISOID"].get<int64_t>());
  // A public image can be installed from but not destroyed, and the answer is the one for an
  // unknown ID.
  ExpectRefused(Post("/v1/iso/destroy", {{"ISOID", "204515"}}), "Invalid ISOID", "public");
  ExpectRefused(Post("/v1/iso/destroy"), "Invalid ISOID", "no ISOID");
  ASSERT_EQ(Post("/v1/iso/destroy", {{"ISOID", iso_id}}).status, 200);
  EXPECT_EQ(Get("/v1/iso/list").body, "[]");
  // The three public images are still there after the private one has been destroyed.
  EXPECT_EQ(Get("/v1/iso/list_public").Json().size(), 3u);
}

TEST_F(ImagesTest, StateFileKeepsImagesAndTheirClock) {
  // Not const, because mkdtemp writes the generated name into it.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-images-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // Must come before Pace and the creates: it replaces the simulator, and with it the pace and
  // anything created so far.
  Start(file);
  const std::string server = Server();
  Pace(kPace);
  const std::string snap = Post("/v1/snapshot/create", {{"SUBID", server}}).Json()["SNAPSHOTID"];
  const int64_t iso = Post("/v1/iso/create_from_url", {{"url", "http://h/a.iso"}}).Json()["ISOID"];
  // Read while pending, so the comparison after the restart covers the status too.
  const json snap_before = Snapshot(snap);
  const json iso_before = Iso(std::to_string(iso));

  Start(file);  // a restart: the same images, still pending
  EXPECT_EQ(Snapshot(snap), snap_before);
  EXPECT_EQ(Iso(std::to_string(iso)), iso_before);
  // Start sets the pace back to 0, yet the loaded images are still pending. Their timing therefore
  // comes from the state file, and the full 2 * kPace is needed to complete them.
  Advance(2 * kPace);
  EXPECT_EQ(Snapshot(snap)["status"], "complete");
  EXPECT_EQ(Iso(std::to_string(iso))["status"], "complete");
  // Shuts the simulator down before the test puts its own text into the file.
  sim_.reset();

  // Valid JSON of the wrong shape: a snapshot without the expected parts, a creation time given as
  // text, and an array in place of the object keyed by ID.
  for (const char* text : {R"({"format": 1, "snapshots": {"a": {"complete": {}}}})",
                           R"({"format": 1, "isos": {"1": {"record": {}, "created_ms": "x"}}})",
                           R"({"format": 1, "isos": []})"}) {
    { std::ofstream(file) << text; }
    // Started without the fixture's helper, which treats a failed start as a test failure.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
