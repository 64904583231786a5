// The simulated block storage and reserved IP paths, as a client sees them:
// over HTTP, in-process, with servers of two regions to attach to.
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

// Goes into both the simulator's options and the Api-Key header that Call sends, so changing it
// here keeps the two sides in agreement.
constexpr const char* kKey = "storage-test-key-7d21";

// Serves as query string for GET and as form body for POST. Names and values are both
// percent-encoded, so {"label", "db data"} becomes label=db%20data. Fields keep the order given,
// and a repeated name would be sent twice, because Fields is a list of pairs and not a map.
std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // A non-empty out means a field has already been written: even an empty name and value leave
    // an '=' behind, so the test never misses a separator.
    if (!out.empty()) out += '&';
    out += httplib::detail::encode_query_param(name) + '=' +
           httplib::detail::encode_query_param(value);
  }
  return out;
}

// One HTTP reply, copied out of the client's result so that it outlives the client. A status of 0
// is what Call returns when no reply came, and it matches no status the tests expect.
struct Answer {
  int status = 0;
  std::string body;
  std::string type;
  // Parses on demand, since refusals carry plain text. A body that is not JSON, the empty one
  // included, makes json::parse throw, which gtest reports as a failure of the running test.
  json Json() const { return json::parse(body); }
};

// Gives each test its own simulator and talks to it only over HTTP. The helpers build on each
// other: Get and Post go through Call, and the Create and Reserve helpers return IDs or subnets as
// strings, ready to be sent back as fields of later calls.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // SetUp calls this without a state file; a test may call it again to swap in a simulator backed
  // by one, or to restart on the same file. It returns void because ASSERT_TRUE needs that to
  // leave the function on failure.
  void Start(std::optional<fs::path> state_file = std::nullopt) {
    // The old simulator is destroyed before the next one starts, so two of them are never running
    // on the same state file.
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.pace_ms = 0;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // POST sends the fields as a form body, and any other method goes out as a GET with them in the
  // query string. A new client per call reads the port afresh, so calls keep working after Start
  // has replaced the simulator. sim_ must not be null here.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields) {
    httplib::Client client("127.0.0.1", sim_->port());
    // Ten seconds and no microseconds: a handler that hangs turns into a failed call instead of a
    // stuck test run.
    client.set_read_timeout(10, 0);
    httplib::Headers headers = {{"Api-Key", kKey}};
    httplib::Result res =
        method == "POST"
            ? client.Post(path, headers, Encode(fields), "application/x-www-form-urlencoded")
            : client.Get(fields.empty() ? path : path + "?" + Encode(fields), headers);
    // The result is empty when no HTTP reply arrived, as on a refused connection or a timeout.
    // ADD_FAILURE is used because a fatal assertion cannot leave a function that returns a value.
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

  // Returns the new server's ID, or an empty string after recording a failure. The create reply
  // must carry SUBID as a string: value() throws if the key holds another type.
  std::string CreateServer(const std::string& dcid) {
    Answer a = Post("/v1/server/create", {{"DCID", dcid}, {"VPSPLANID", "201"}, {"OSID", "215"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("SUBID", "") : "";
  }
  // Tests that read the record back rely on the fixed label "v". The size is text so that it goes
  // into the form unchanged.
  std::string CreateVolume(const std::string& dcid, const std::string& size = "10") {
    Answer a = Post("/v1/block/create", {{"DCID", dcid}, {"size_gb", size}, {"label", "v"}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("SUBID", "") : "";
  }
  // With a SUBID the list path answers a single object, which lets callers index fields directly.
  // For an unknown ID the refusal is plain text and parsing it throws.
  json Volume(const std::string& id) { return Get("/v1/block/list", {{"SUBID", id}}).Json(); }
  // Creates a reservation and returns its subnet.
  std::string Reserve(const std::string& dcid, const std::string& type) {
    Answer a = Post("/v1/reservedip/create", {{"DCID", dcid}, {"ip_type", type}});
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return "";
    // Only the ID is taken from the create reply; the subnet is looked up in the list under that
    // ID.
    return Reserved(a.Json().value("SUBID", "")).value("subnet", "");
  }
  // Finds one reservation in the list, an object keyed by ID, and gives an empty object when the
  // ID is absent.
  json Reserved(const std::string& id) {
    Answer a = Get("/v1/reservedip/list");
    // An empty list is answered as an array, and value() throws on anything but an object, so this
    // case is handled first.
    if (a.body == "[]") return json::object();
    return a.Json().value(id, json::object());
  }

  std::unique_ptr<Simulator> sim_;
};

// Compares the whole body and content type, so any change of wording in a refusal fails here. The
// last argument only labels the case in the failure output.
void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  EXPECT_EQ(a.status, 400) << what;
  EXPECT_EQ(a.type, "text/plain") << what;
  EXPECT_EQ(a.body, text) << what;
}

// A missing region and an unknown one share a message, while region 2 exists but offers no block
// storage. A size that is missing, not a number or negative gets the short message; 9 and 10001
// sit just outside the limits and get the one that names the range.
TEST_F(StorageTest, VolumeCreateChecksRegionAndSize) {
  struct Case {
    Fields fields;
    std::string text;
  } cases[] = {
      {{{"size_gb", "10"}}, "Invalid DCID"},
      {{{"DCID", "77"}, {"size_gb", "10"}}, "Invalid DCID"},
      {{{"DCID", "2"}, {"size_gb", "10"}}, "Block storage is not available in region 2"},
      {{{"DCID", "1"}}, "Invalid size_gb"},
      {{{"DCID", "1"}, {"size_gb", "ten"}}, "Invalid size_gb"},
      {{{"DCID", "1"}, {"size_gb", "-10"}}, "Invalid size_gb"},
      {{{"DCID", "1"}, {"size_gb", "9"}}, "Invalid size_gb: it must be from 10 to 10000"},
      {{{"DCID", "1"}, {"size_gb", "10001"}}, "Invalid size_gb: it must be from 10 to 10000"},
  };
  for (const auto& c : cases) {
    ExpectRefused(Post("/v1/block/create", c.fields), c.text, c.text);
  }
  EXPECT_EQ(Get("/v1/block/list").body, "[]");  // nothing was stored
}

TEST_F(StorageTest, VolumeRecordsCarryTheServiceKindsAndListAsAnArray) {
  const std::string id = CreateVolume("9", "40");
  ASSERT_FALSE(id.empty());
  Answer list = Get("/v1/block/list");
  ASSERT_EQ(list.status, 200);
  // Kept in a named variable because v below refers into it.
  const json volumes = list.Json();
  ASSERT_TRUE(volumes.is_array());
  ASSERT_EQ(volumes.size(), 1u);
  const json& v = volumes[0];
  // The create reply gives the ID as a string but the record holds a number, and json treats "5"
  // and 5 as different, hence the conversion.
  EXPECT_EQ(v["SUBID"], json(std::stoull(id)));
  EXPECT_EQ(v["DCID"], json(9));
  EXPECT_EQ(v["size_gb"], json(40));
  EXPECT_TRUE(v["attached_to_SUBID"].is_null());
  EXPECT_EQ(v["label"], "v");
  EXPECT_EQ(v["status"], "active");
  // The cost is text with two decimals and follows the size: 40 GB gives "4.00", and 30 GB gives
  // "3.00" in the resize test below.
  EXPECT_EQ(v["cost_per_month"], "4.00");
  EXPECT_TRUE(v["date_created"].is_string());
  EXPECT_EQ(Volume(id), v);  // one record, not a list
  ExpectRefused(Get("/v1/block/list", {{"SUBID", "404"}}), "Invalid SUBID", "unknown volume");

  // An absent label is stored empty; an empty one is kept as sent.
  const std::string unlabelled =
      Post("/v1/block/create", {{"DCID", "1"}, {"size_gb", "10"}}).Json().value("SUBID", "");
  EXPECT_EQ(Volume(unlabelled)["label"], "");
}

// Walks one volume through its life, so the order of steps matters: it starts at 20 GB, grows to
// 30, and each refusal must leave it as it was for the next step.
TEST_F(StorageTest, VolumeChangesFollowTheServiceRules) {
  const std::string server = CreateServer("1");
  const std::string other = CreateServer("1");
  const std::string far = CreateServer("9");
  const std::string id = CreateVolume("1", "20");

  EXPECT_EQ(Post("/v1/block/label_set", {{"SUBID", id}, {"label", "db data"}}).status, 200);
  EXPECT_EQ(Volume(id)["label"], "db data");
  ExpectRefused(Post("/v1/block/label_set", {{"SUBID", id}}), "Missing field label", "label");

  // A resize only grows.
  ExpectRefused(Post("/v1/block/resize", {{"SUBID", id}, {"size_gb", "20"}}),
                "Invalid size_gb: a volume can only grow (it has 20 GB)", "same size");
  ExpectRefused(Post("/v1/block/resize", {{"SUBID", id}, {"size_gb", "15"}}),
                "Invalid size_gb: a volume can only grow (it has 20 GB)", "smaller");
  EXPECT_EQ(Post("/v1/block/resize", {{"SUBID", id}, {"size_gb", "30"}}).status, 200);
  EXPECT_EQ(Volume(id)["size_gb"], json(30));
  // The price is recomputed on a resize and does not stay at that of the original 20 GB.
  EXPECT_EQ(Volume(id)["cost_per_month"], "3.00");

  // Attach: a server of the same region, one at a time.
  ExpectRefused(Post("/v1/block/detach", {{"SUBID", id}}),
                "Block storage " + id + " is not attached to a server", "detach unattached");
  ExpectRefused(Post("/v1/block/attach", {{"SUBID", id}, {"attach_to_SUBID", "404"}}),
                "Invalid attach_to_SUBID", "unknown server");
  ExpectRefused(Post("/v1/block/attach", {{"SUBID", id}, {"attach_to_SUBID", far}}),
                "Block storage " + id + " and server " + far + " are not in the same region",
                "other region");
  EXPECT_EQ(Post("/v1/block/attach", {{"SUBID", id}, {"attach_to_SUBID", server}}).status, 200);
  EXPECT_EQ(Volume(id)["attached_to_SUBID"], json(std::stoull(server)));
  ExpectRefused(
      Post("/v1/block/attach", {{"SUBID", id}, {"attach_to_SUBID", other}}),
      "Block storage " + id + " is already attached to server " + server + "; detach it first",
      "attached twice");
  ExpectRefused(Post("/v1/block/delete", {{"SUBID", id}}),
                "Block storage " + id + " is attached to server " + server + "; detach it first",
                "delete attached");

  EXPECT_EQ(Post("/v1/block/detach", {{"SUBID", id}}).status, 200);
  EXPECT_TRUE(Volume(id)["attached_to_SUBID"].is_null());
  // The earlier detach must really have freed the volume, or this would be refused like the
  // attempt to attach it twice.
  EXPECT_EQ(Post("/v1/block/attach", {{"SUBID", id}, {"attach_to_SUBID", other}}).status, 200);

  // Destroying the server releases the volume, which can then go.
  EXPECT_EQ(Post("/v1/server/destroy", {{"SUBID", other}}).status, 200);
  EXPECT_TRUE(Volume(id)["attached_to_SUBID"].is_null());
  // Succeeds only because the destroyed server let go of the volume; deleting an attached one was
  // refused above.
  EXPECT_EQ(Post("/v1/block/delete", {{"SUBID", id}}).status, 200);
  EXPECT_EQ(Get("/v1/block/list").body, "[]");
}

TEST_F(StorageTest, VolumePathsRefuseUnknownIds) {
  const std::string server = CreateServer("1");
  // The remaining fields are filled in with usable values, which leaves SUBID as the only thing to
  // refuse.
  const std::pair<std::string, Fields> calls[] = {
      {"/v1/block/attach", {{"attach_to_SUBID", server}}},
      {"/v1/block/detach", {}},
      {"/v1/block/delete", {}},
      {"/v1/block/resize", {{"size_gb", "50"}}},
      {"/v1/block/label_set", {{"label", "x"}}},
  };
  for (const auto& [path, fields] : calls) {
    ExpectRefused(Post(path, fields), "Invalid SUBID", path + " without SUBID");
    Fields with = fields;
    with.emplace_back("SUBID", server);  // a server is no volume
    ExpectRefused(Post(path, with), "Invalid SUBID", path + " with a server ID");
  }
}

TEST_F(StorageTest, ReservedIPsAreNamedByTheirSubnet) {
  const std::string server = CreateServer("1");
  const std::string other = CreateServer("1");
  const std::string far = CreateServer("9");
  ExpectRefused(Post("/v1/reservedip/create", {{"DCID", "77"}, {"ip_type", "v4"}}), "Invalid DCID",
                "region");
  ExpectRefused(Post("/v1/reservedip/create", {{"DCID", "1"}, {"ip_type", "V4"}}),
                "Invalid ip_type: use v4 or v6", "type");
  EXPECT_EQ(Get("/v1/reservedip/list").body, "[]");

  const std::string v4 = Reserve("1", "v4");
  const std::string v6 = Reserve("1", "v6");
  // The literal addresses hold because the simulator is fresh and these are the first v4 and v6
  // reservations made in it. Reserving anything earlier in this test could shift them.
  EXPECT_EQ(v4, "203.0.113.1");
  EXPECT_EQ(v6, "2001:db8:5:1::");

  // Named so that the object outlives the loop over items(), which only refers to it.
  const json listed = Get("/v1/reservedip/list").Json();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& [id, r] : listed.items()) {
    // Reservations use other types than volumes: ID and region are strings, and a detached one
    // reads "" where a volume reads null. Only subnet_size is a number.
    EXPECT_EQ(r["SUBID"], id);
    EXPECT_EQ(r["DCID"], "1");
    EXPECT_EQ(r["label"], "");
    EXPECT_EQ(r["attached_SUBID"], "");
    EXPECT_EQ(r["subnet_size"], json(r["ip_type"] == "v4" ? 32 : 64));
  }

  ExpectRefused(
      Post("/v1/reservedip/attach", {{"ip_address", "203.0.113.9"}, {"attach_SUBID", server}}),
      "Invalid ip_address", "unknown address");
  ExpectRefused(Post("/v1/reservedip/attach", {{"ip_address", v4}, {"attach_SUBID", "404"}}),
                "Invalid attach_SUBID", "unknown server");
  ExpectRefused(Post("/v1/reservedip/attach", {{"ip_address", v4}, {"attach_SUBID", far}}),
                "Reserved IP " + v4 + " and server " + far + " are not in the same region",
                "other region");
  ExpectRefused(Post("/v1/reservedip/detach", {{"ip_address", v4}, {"detach_SUBID", server}}),
                "Reserved IP " + v4 + " is not attached to server " + server, "not attached");

  // IPv6 text is matched in canonical form.
  EXPECT_EQ(
      Post("/v1/reservedip/attach", {{"ip_address", "2001:0db8:5:1:0::"}, {"attach_SUBID", server}})
          .status,
      200);
  // The server already holds the v6 reservation, so this also shows that one server can have
  // several.
  EXPECT_EQ(Post("/v1/reservedip/attach", {{"ip_address", v4}, {"attach_SUBID", server}}).status,
            200);
  ExpectRefused(
      Post("/v1/reservedip/attach", {{"ip_address", v4}, {"attach_SUBID", other}}),
      "Reserved IP " + v4 + " is already attached to server " + server + "; detach it first",
      "attached twice");
  // The address is attached, but to another server: detach checks the pair, not just whether the
  // address is in use.
  ExpectRefused(Post("/v1/reservedip/detach", {{"ip_address", v4}, {"detach_SUBID", other}}),
                "Reserved IP " + v4 + " is not attached to server " + other, "wrong server");
  EXPECT_EQ(Post("/v1/reservedip/detach", {{"ip_address", v4}, {"detach_SUBID", server}}).status,
            200);

  // Destroy names the subnet; an attached reservation is released with it.
  ExpectRefused(Post("/v1/reservedip/destroy", {{"ip_address", "not an address"}}),
                "Invalid ip_address", "destroy by text");
  // The v6 reservation is still attached at this point and v4 was detached above, so the two calls
  // cover both states.
  EXPECT_EQ(Post("/v1/reservedip/destroy", {{"ip_address", v6}}).status, 200);
  EXPECT_EQ(Post("/v1/reservedip/destroy", {{"ip_address", v4}}).status, 200);
  EXPECT_EQ(Get("/v1/reservedip/list").body, "[]");
}

TEST_F(StorageTest, ReservedIPOfADestroyedServerReadsDetached) {
  const std::string server = CreateServer("1");
  const std::string subnet = Reserve("1", "v4");
  ASSERT_EQ(
      Post("/v1/reservedip/attach", {{"ip_address", subnet}, {"attach_SUBID", server}}).status,
      200);
  ASSERT_EQ(Post("/v1/server/destroy", {{"SUBID", server}}).status, 200);
  const json listed = Get("/v1/reservedip/list").Json();
  ASSERT_EQ(listed.size(), 1u);
  // The reservation outlives its server and keeps its entry; only the attachment is cleared.
  EXPECT_EQ(listed.begin().value()["attached_SUBID"], "");
}

TEST_F(StorageTest, ConvertReservesAServersAddress) {
  const std::string server = CreateServer("1");
  const std::string main_ip =
      Get("/v1/server/list", {{"SUBID", server}}).Json().value("main_ip", "");
  ExpectRefused(Post("/v1/reservedip/convert", {{"SUBID", server}, {"ip_address", "192.0.2.1"}}),
                "Invalid ip_address", "not the server's");
  Answer a = Post("/v1/reservedip/convert",
                  {{"SUBID", server}, {"ip_address", main_ip}, {"label", "kept"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const json r = Reserved(a.Json().value("SUBID", ""));
  EXPECT_EQ(r["subnet"], main_ip);
  // A converted address stays attached to the server it came from, without a separate attach call.
  EXPECT_EQ(r["attached_SUBID"], server);
  EXPECT_EQ(r["label"], "kept");
  ExpectRefused(Post("/v1/reservedip/convert", {{"SUBID", server}, {"ip_address", main_ip}}),
                "Reserved IP " + main_ip + " already exists", "twice");
}

TEST_F(StorageTest, StateFileKeepsVolumesAndReservedIPs) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string and not a
  // literal.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-storage-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // Replaces the simulator from SetUp, which had no state file.
  Start(file);
  const std::string server = CreateServer("1");
  const std::string volume = CreateVolume("1");
  const std::string subnet = Reserve("1", "v6");
  ASSERT_EQ(Post("/v1/block/attach", {{"SUBID", volume}, {"attach_to_SUBID", server}}).status, 200);
  // The raw bodies are kept, so the comparison after the restart covers field order, value types
  // and dates as well as the attachment.
  const std::string volumes = Get("/v1/block/list").body;
  const std::string reserved = Get("/v1/reservedip/list").body;

  Start(file);  // a restart
  EXPECT_EQ(Get("/v1/block/list").body, volumes);
  EXPECT_EQ(Get("/v1/reservedip/list").body, reserved);
  // A volume created after the restart must not be given the ID of one loaded from the file.
  EXPECT_NE(CreateVolume("1"), volume);
  // Stops the simulator before the loop below overwrites its file.
  sim_.reset();

  // Both texts are valid JSON of the wrong shape: a volume record that is a number, and
  // reservations given as an array.
  for (const char* text :
       {R"({"format": 1, "volumes": {"1": 5}})", R"({"format": 1, "reserved_ips": []})"}) {
    { std::ofstream(file) << text; }
    // The stream above is a temporary in its own block, so the file is flushed and closed before
    // Start reads it. Start is called directly because the fixture's version asserts success.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
