// The simulated DNS paths, as a client sees them: over HTTP, in-process.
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

// Start gives this key to the simulator and Call sends it by default, so the two must stay equal.
// With a different key a request gets 403, which RefusalsStoreNothing provokes on purpose.
constexpr const char* kKey = "dns-test-key-7a11";

// A copy of one reply, so it stays valid after the client inside Call is gone. Status 0 is no HTTP
// status: the empty Answer returned when there is no reply fails a later check for 200 or 400 as
// well.
struct Answer {
  int status = 0;
  std::string body;
  std::string type;
  // Parses anew on each call and throws when the body is not JSON, as with the plain text of a
  // refusal. Check the status first where a refusal is possible.
  json Json() const { return json::parse(body); }
};

// gtest builds a new fixture for each test, so no zones carry over between tests. Get and Post go
// through Call, which talks to the simulator in sim_ over a real socket. Zone and Record set state
// up and fail the test if refused; Records reads the stored state back.
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Also restarts the simulator in the middle of a test: a second call with the same path must
  // load what the first run stored. Without a path the simulator is given no state file.
  void Start(std::optional<fs::path> state_file = std::nullopt) {
    // The old simulator is destroyed before the new one starts, so two never share a state file.
    // If the start fails, sim_ stays null.
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    // A fatal assertion leaves only this function. When it fails under SetUp, gtest skips the test
    // body.
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // Sends one request on a client of its own: fields become a form body for POST and a query
  // string for GET. The key is a parameter so that a test can send a wrong one.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields,
              const std::string& key = kKey) {
    // The port is asked for on each call, so requests reach the current simulator after a restart
    // too.
    httplib::Client client("127.0.0.1", sim_->port());
    // Params is a multimap, so a name given twice would also be sent twice.
    httplib::Params params(fields.begin(), fields.end());
    httplib::Headers headers = {{"Api-Key", key}};
    httplib::Result res =
        method == "POST" ? client.Post(path, headers, httplib::detail::params_to_query_str(params),
                                       "application/x-www-form-urlencoded")
                         : client.Get(path, params, headers);
    // The result is empty only when no HTTP response arrived. A 400 or 403 is a response and goes
    // back to the caller as an Answer.
    if (!res) {
      // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand
      // in a function that returns an Answer.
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

  // Creating a zone also creates its default record from the address, so records a test adds
  // itself start at index 1 of the listing.
  void Zone(const std::string& domain, const std::string& ip = "192.0.2.1") {
    Answer a = Post("/v1/dns/create_domain", {{"domain", domain}, {"serverip", ip}});
    ASSERT_EQ(a.status, 200) << a.body;
  }
  // Takes the fields by value because the domain is appended to them before sending; the caller's
  // list stays as it was.
  void Record(const std::string& domain, Fields fields) {
    fields.push_back({"domain", domain});
    Answer a = Post("/v1/dns/create_record", fields);
    ASSERT_EQ(a.status, 200) << a.body;
  }
  // Gives null JSON on a refusal, after recording the failure, since parsing the refusal's plain
  // text would throw. A zone without records gives an empty array instead.
  json Records(const std::string& domain) {
    Answer a = Get("/v1/dns/records", {{"domain", domain}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json() : json();
  }

  // Owns the running simulator; null between the reset in Start and a successful start.
  std::unique_ptr<Simulator> sim_;
};

// Compares the exact body, so a changed wording in the simulator fails here. The last argument
// names the case in the failure output, which matters when the call sits in a loop.
void ExpectRefused(const Answer& a, const std::string& text, const std::string& what) {
  EXPECT_EQ(a.status, 400) << what;
  EXPECT_EQ(a.type, "text/plain") << what;
  EXPECT_EQ(a.body, text) << what;
}

TEST_F(DnsTest, ZonesStartEmptyAndGetTheirDefaultRecord) {
  // The raw body is compared, which pins an empty listing to an array and not an empty object.
  EXPECT_EQ(Get("/v1/dns/list").body, "[]");
  // "b" is created before "a" on purpose: a listing sorted by name would fail the order checks
  // below.
  Zone("b.example");
  Zone("a.example", "2001:db8::5");
  // Listed in the order they were created, with the keys clients decode.
  json zones = Get("/v1/dns/list").Json();
  // ASSERT and not EXPECT, because the indexed reads that follow make no sense on a shorter list.
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0]["domain"], "b.example");
  EXPECT_EQ(zones[1]["domain"], "a.example");
  // Only the type is checked, as the value depends on when the test runs.
  EXPECT_TRUE(zones[0]["date_created"].is_string());

  json records = Records("a.example");
  ASSERT_EQ(records.size(), 1u);
  const json& r = records[0];
  // The ID must be a JSON number, not digits in a string. Its value is left open.
  EXPECT_TRUE(r["RECORDID"].is_number_integer());
  EXPECT_EQ(r["type"], "A");
  EXPECT_EQ(r["name"], "");
  EXPECT_EQ(r["data"], "2001:db8::5");
  EXPECT_EQ(r["priority"], 0);
  EXPECT_EQ(r["ttl"], 300);
}

TEST_F(DnsTest, RecordsKeepCreationOrderAndWhatWasSent) {
  Zone("z.example");
  // Form fields are text, yet ttl and priority come back as JSON numbers: "600" is read below as
  // 600.
  Record(
      "z.example",
      {{"type", "MX"}, {"name", ""}, {"data", "mx.z.example"}, {"ttl", "600"}, {"priority", "10"}});
  Record(
      "z.example",
      {{"type", "TXT"}, {"name", "Www"}, {"data", "v=spf1 -all"}, {"ttl", "0"}, {"priority", "0"}});
  // The upper-case hex digits show that an address is stored as sent and not rewritten into a
  // canonical form.
  Record("z.example", {{"type", "AAAA"}, {"name", "v6"}, {"data", "2001:DB8::1"}});
  json records = Records("z.example");
  // Three records were added and the zone brought one, so the added ones are at 1, 2 and 3.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["type"], "MX");
  EXPECT_EQ(records[1]["priority"], 10);
  EXPECT_EQ(records[1]["ttl"], 600);
  EXPECT_EQ(records[2]["name"], "Www");  // letter case kept
  EXPECT_EQ(records[2]["ttl"], 300);     // 0 or none: the service's choice
  EXPECT_EQ(records[3]["data"], "2001:DB8::1");
  // A set drops duplicates, so four entries mean that the four IDs are all different.
  std::set<int64_t> ids;
  for (const auto& r : records) ids.insert(r["RECORDID"].get<int64_t>());
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(DnsTest, RefusalsStoreNothing) {
  Zone("z.example");
  // A record create that would be accepted. The cases below change it just enough to be refused
  // for the expected reason.
  const Fields record = {
      {"domain", "z.example"}, {"type", "A"}, {"name", "w"}, {"data", "192.0.2.7"}};
  // Returns a copy of the valid record with the changes laid over it: a known name gets the new
  // value, an unknown one is appended. A changed "type" keeps the four fields, while an added
  // "ttl" makes five.
  auto with = [&](const Fields& changes) {
    Fields out = record;
    for (const auto& [k, v] : changes) {
      bool replaced = false;
      for (auto& f : out) {
        // The comma keeps both assignments under the if, so replaced becomes true only on a match.
        if (f.first == k) f.second = v, replaced = true;
      }
      if (!replaced) out.push_back({k, v});
    }
    return out;
  };
  // Two cases depend on letter case: "Z.Example" cannot be created beside "z.example", but a
  // record for "Z.example" does not find that zone either. The data checks follow the type, so the
  // base address is right for A and refused for AAAA. The update with RECORDID "1" relies on the
  // zone's default record having another ID.
  struct Case {
    std::string path;
    Fields fields;
    std::string text;
  } cases[] = {
      {"/v1/dns/create_domain", {{"domain", "a.example"}}, "Invalid serverip"},
      {"/v1/dns/create_domain",
       {{"domain", "a.example"}, {"serverip", "host.example"}},
       "Invalid serverip"},
      {"/v1/dns/create_domain",
       {{"domain", "nodot"}, {"serverip", "192.0.2.1"}},
       "Invalid domain name"},
      {"/v1/dns/create_domain",
       {{"domain", "a..example"}, {"serverip", "192.0.2.1"}},
       "Invalid domain name"},
      {"/v1/dns/create_domain",
       {{"domain", "Z.Example"}, {"serverip", "192.0.2.1"}},
       "Domain already exists"},
      {"/v1/dns/create_record", with({{"domain", "other.example"}}), "Invalid domain"},
      {"/v1/dns/create_record", with({{"domain", "Z.example"}}), "Invalid domain"},
      {"/v1/dns/create_record", with({{"type", "mx"}}), "Invalid record type"},
      {"/v1/dns/create_record", with({{"data", "2001:db8::1"}}),
       "Invalid data: an A record takes an IPv4 address"},
      {"/v1/dns/create_record", with({{"type", "AAAA"}}),
       "Invalid data: an AAAA record takes an IPv6 address"},
      {"/v1/dns/create_record", with({{"type", "TXT"}, {"data", ""}}),
       "Invalid data: it must not be empty"},
      {"/v1/dns/create_record", with({{"type", "CNAME"}, {"data", "not a host"}}),
       "Invalid data: a CNAME record takes a host name"},
      {"/v1/dns/create_record", with({{"ttl", "-1"}}), "Invalid ttl"},
      {"/v1/dns/create_record", with({{"priority", "70000"}}), "Invalid priority"},
      {"/v1/dns/update_record", {{"domain", "z.example"}, {"RECORDID", "1"}}, "Invalid RECORDID"},
      {"/v1/dns/update_record", {{"domain", "nope.example"}, {"RECORDID", "1"}}, "Invalid domain"},
      {"/v1/dns/delete_record", {{"domain", "z.example"}, {"RECORDID", "x"}}, "Invalid RECORDID"},
      {"/v1/dns/delete_domain", {{"domain", "nope.example"}}, "Invalid domain"},
      {"/v1/dns/dnssec_enable",
       {{"domain", "z.example"}, {"enable", "true"}},
       "Invalid enable: use yes or no"},
      {"/v1/dns/soa_update",
       {{"domain", "z.example"}, {"nsprimary", "ns1.z.example"}},
       "Invalid email"},
  };
  // Taken after the zone exists, so it holds the default record and any stray change shows up as a
  // difference.
  const json before = Records("z.example");
  // All cases run against the same simulator before anything is compared. A zone stored by mistake
  // would make the list longer than one, and a stored, changed or deleted record would differ from
  // the copy.
  for (const auto& c : cases) ExpectRefused(Post(c.path, c.fields), c.text, c.path + " " + c.text);
  EXPECT_EQ(Records("z.example"), before);
  EXPECT_EQ(Get("/v1/dns/list").Json().size(), 1u);
  for (const char* path : {"/v1/dns/records", "/v1/dns/soa_info", "/v1/dns/dnssec_info"}) {
    // An unknown domain and a missing one get the same text.
    ExpectRefused(Get(path, {{"domain", "nope.example"}}), "Invalid domain", path);
    ExpectRefused(Get(path), "Invalid domain", path);
  }
  // The same request succeeds with the right key, so the 403 comes from the key alone.
  EXPECT_EQ(Call("GET", "/v1/dns/list", {}, "wrong").status, 403);
}

TEST_F(DnsTest, UpdateChangesOnlyTheFieldsSent) {
  Zone("z.example");
  Record("z.example", {{"type", "MX"},
                       {"name", "m"},
                       {"data", "mx.z.example"},
                       {"ttl", "600"},
                       {"priority", "10"}});
  // Index 0 is the zone's default record; the MX record just added is at 1.
  const json created = Records("z.example")[1];
  // The listing gives the ID as a number, but a form field carries text.
  const std::string id = std::to_string(created["RECORDID"].get<int64_t>());
  // "type" is not changeable: sent or not, it stays.
  ASSERT_EQ(
      Post("/v1/dns/update_record",
           {{"domain", "z.example"}, {"RECORDID", id}, {"data", "mx2.z.example"}, {"type", "A"}})
          .status,
      200);
  // Read again from the listing, so the checks cover what was stored and not just the reply's
  // status.
  json r = Records("z.example")[1];
  EXPECT_EQ(r["data"], "mx2.z.example");
  EXPECT_EQ(r["type"], "MX");
  EXPECT_EQ(r["name"], "m");
  EXPECT_EQ(r["ttl"], 600);
  EXPECT_EQ(r["priority"], 10);
  // The reverse of the first update: data is left out, and the three fields that had to stay
  // before now change.
  ASSERT_EQ(Post("/v1/dns/update_record", {{"domain", "z.example"},
                                           {"RECORDID", id},
                                           {"name", "mail"},
                                           {"ttl", "60"},
                                           {"priority", "5"}})
                .status,
            200);
  r = Records("z.example")[1];
  EXPECT_EQ(r["name"], "mail");
  EXPECT_EQ(r["ttl"], 60);
  EXPECT_EQ(r["priority"], 5);
  // An update keeps the record's ID and its place in the listing, so clients can go on using the
  // ID.
  EXPECT_EQ(r["RECORDID"], created["RECORDID"]);
  // The request names no type, so the data is checked against the stored one, MX, which takes a
  // host name.
  ExpectRefused(Post("/v1/dns/update_record",
                     {{"domain", "z.example"}, {"RECORDID", id}, {"data", "192.0.2.1 x"}}),
                "Invalid data: a MX record takes a host name", "MX data");
}

TEST_F(DnsTest, DeletingRecordsAndZones) {
  Zone("z.example");
  // The default record is deleted like any other, by its ID.
  const std::string default_id = std::to_string(Records("z.example")[0]["RECORDID"].get<int64_t>());
  ASSERT_EQ(
      Post("/v1/dns/delete_record", {{"domain", "z.example"}, {"RECORDID", default_id}}).status,
      200);
  // A zone without records still exists and lists as an empty array; once the zone itself is gone,
  // the same request is refused, as the last line checks.
  EXPECT_EQ(Get("/v1/dns/records", {{"domain", "z.example"}}).body, "[]");
  ASSERT_EQ(Post("/v1/dns/delete_domain", {{"domain", "z.example"}}).status, 200);
  EXPECT_EQ(Get("/v1/dns/list").body, "[]");
  ExpectRefused(Get("/v1/dns/records", {{"domain", "z.example"}}), "Invalid domain", "gone");
}

TEST_F(DnsTest, SoaAndDnssec) {
  Zone("z.example");
  // JSON objects compare by content, not by key order. The default email is built from the zone's
  // own name.
  EXPECT_EQ(Get("/v1/dns/soa_info", {{"domain", "z.example"}}).Json(),
            json({{"nsprimary", "ns1.nimbo-sim.example"}, {"email", "hostmaster@z.example"}}));
  ASSERT_EQ(Post("/v1/dns/soa_update", {{"domain", "z.example"},
                                        {"nsprimary", "ns9.other.example"},
                                        {"email", "dns@other.example"}})
                .status,
            200);
  EXPECT_EQ(Get("/v1/dns/soa_info", {{"domain", "z.example"}}).Json()["nsprimary"],
            "ns9.other.example");

  EXPECT_EQ(Get("/v1/dns/dnssec_info", {{"domain", "z.example"}}).body, "[]");
  ASSERT_EQ(Post("/v1/dns/dnssec_enable", {{"domain", "z.example"}, {"enable", "yes"}}).status,
            200);
  json keys = Get("/v1/dns/dnssec_info", {{"domain", "z.example"}}).Json();
  ASSERT_EQ(keys.size(), 2u);
  // rfind with position 0 tests only the start of the string: 0 means that the key begins with
  // this prefix, and npos that it does not.
  EXPECT_EQ(keys[0].get<std::string>().rfind("z.example IN DNSKEY", 0), 0u);
  EXPECT_EQ(Get("/v1/dns/dnssec_info", {{"domain", "z.example"}}).Json(), keys);  // stable
  ASSERT_EQ(Post("/v1/dns/dnssec_enable", {{"domain", "z.example"}, {"enable", "no"}}).status, 200);
  EXPECT_EQ(Get("/v1/dns/dnssec_info", {{"domain", "z.example"}}).body, "[]");
}

TEST_F(DnsTest, StateFileKeepsZonesAndRecords) {
  // mkdtemp replaces the six X characters in place, so the string must be writable. The unique
  // directory keeps concurrent runs apart.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-dns-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // Replaces the simulator from SetUp. The file does not exist yet, so this start also needs a
  // missing state file to be accepted.
  Start(file);
  Zone("z.example");
  Record("z.example", {{"type", "TXT"}, {"name", "t"}, {"data", "kept"}});
  ASSERT_EQ(Post("/v1/dns/dnssec_enable", {{"domain", "z.example"}, {"enable", "yes"}}).status,
            200);
  // Kept from before the restart, so the comparison covers IDs and dates without spelling them
  // out.
  const json records = Records("z.example");
  const std::string list = Get("/v1/dns/list").body;

  Start(file);  // a restart
  EXPECT_EQ(Records("z.example"), records);
  EXPECT_EQ(Get("/v1/dns/list").body, list);
  EXPECT_EQ(Get("/v1/dns/dnssec_info", {{"domain", "z.example"}}).Json().size(), 2u);
  // New record IDs do not collide with the loaded ones.
  Record("z.example", {{"type", "TXT"}, {"name", "t2"}, {"data", "new"}});
  // Index 0 is the default record, 1 the loaded TXT record and 2 the one created after the
  // restart.
  EXPECT_NE(Records("z.example")[2]["RECORDID"], records[1]["RECORDID"]);
  // The simulator has to be gone before the test writes the file itself.
  sim_.reset();

  // Each text is valid JSON with the same format number, but its zones have the wrong shape: an
  // object in place of the array, a zone without its other fields, and a record whose ID is a
  // string.
  for (const char* text :
       {R"({"format": 1, "dns_zones": {}})", R"({"format": 1, "dns_zones": [{"domain": "x"}]})",
        R"({"format": 1, "dns_zones": [{"domain": "x", "date_created": "",
                               "nsprimary": "", "email": "", "dnssec": false,
                               "records": [{"RECORDID": "1"}]}]})"}) {
    { std::ofstream(file) << text; }
    // Start of the fixture asserts success, so the simulator is started directly here.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    // A state file that cannot be used must make the start fail, not yield an empty simulator.
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
