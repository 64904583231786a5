// New objects left out of their listings for a while (--listing-delay-ms and
// the "listing_delay_ms" setting): each of the eight kinds is missing from
// its listing until the simulator's clock passes the delay, while requests
// that name it by its ID find it at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/flags.h"
#include "sim/simulator.h"

namespace nimbosim {
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kKey = "listing-delay-test-key-51c3";
// Ten hours of the simulator's clock, which the tests move forward: far
// longer than any test runs, so only the clock decides what is listed.
constexpr int64_t kDelayMs = 10 * 3600 * 1000;

// A status of 0 means that no reply came, since no HTTP reply carries it.
struct Answer {
  int status = 0;
  std::string body;
};

// There is no SetUp: each test calls Start first with the delay it needs, and until then sim_ is
// null and Call and Control must not be used.
class ListingDelaySim : public ::testing::Test {
 protected:
  void Start(int64_t listing_delay_ms) {
    SimulatorOptions options;
    options.api_key = kKey;
    options.listing_delay_ms = listing_delay_ms;
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // Encodes the fields once and sends them as the form body of a POST or as the query of a GET,
  // with the key that Start gave the simulator.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields = {}) {
    httplib::Client client("127.0.0.1", sim_->port());
    httplib::Headers headers = {{"Api-Key", kKey}};
    std::string form;
    for (const auto& [name, value] : fields) {
      if (!form.empty()) form += '&';
      form += httplib::detail::encode_query_param(name) + '=' +
              httplib::detail::encode_query_param(value);
    }
    httplib::Result res =
        method == "POST" ? client.Post(path, headers, form, "application/x-www-form-urlencoded")
                         : client.Get(path + (form.empty() ? "" : "?" + form), headers);
    if (!res) {
      // ASSERT macros work only in functions that return void, so the failure is recorded here and
      // an empty answer is returned for the caller to compare.
      ADD_FAILURE() << method << " " << path << ": no reply";
      return {};
    }
    return {res->status, res->body};
  }
  Answer Control(const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", sim_->port());
    auto res = client.Post(path, body.dump(), "application/json");
    // No failure is recorded here; the status of 0 makes the caller's own check fail.
    if (!res) return {};
    return {res->status, res->body};
  }

  std::unique_ptr<Simulator> sim_;
};

// One kind of object: how to create it, where the reply puts its ID and which path lists it.
struct Kind {
  std::string create;
  Fields fields;
  std::string id_key;  // of the create reply; empty: the ID is the zone name
  std::string list;
};

// The vector is built on first use and never destroyed, which avoids trouble with destruction
// order at exit. Order matters: the settings test takes entry 5, the SSH key, by its index.
const std::vector<Kind>& Kinds() {
  static const auto* kinds = new std::vector<Kind>{
      {"/v1/block/create", {{"DCID", "1"}, {"size_gb", "10"}}, "SUBID", "/v1/block/list"},
      {"/v1/network/create", {{"DCID", "9"}}, "NETWORKID", "/v1/network/list"},
      {"/v1/reservedip/create", {{"DCID", "9"}, {"ip_type", "v4"}}, "SUBID", "/v1/reservedip/list"},
      {"/v1/firewall/group_create", {}, "FIREWALLGROUPID", "/v1/firewall/group_list"},
      {"/v1/dns/create_domain",
       {{"domain", "late.example"}, {"serverip", "192.0.2.7"}},
       "",
       "/v1/dns/list"},
      {"/v1/sshkey/create",
       {{"name", "k"}, {"ssh_key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB1 me@host"}},
       "SSHKEYID",
       "/v1/sshkey/list"},
      {"/v1/startupscript/create",
       {{"name", "s"}, {"script", "echo hi"}},
       "SCRIPTID",
       "/v1/startupscript/list"},
      {"/v1/user/create",
       {{"email", "ann@example.com"}, {"name", "Ann"}, {"password", "s3cret-pass"}},
       "USERID",
       "/v1/user/list"},
  };
  return *kinds;
}

// The ID the create reply gives (a number for scripts), or the zone's name.
std::string CreatedId(const Kind& kind, const Answer& a) {
  // The zone name is taken from the first field, so "domain" has to stay first in that entry.
  if (kind.id_key.empty()) return kind.fields.front().second;
  const json reply = json::parse(a.body);
  const json& id = reply.at(kind.id_key);
  // dump() would put quotes around a string, so only a number goes through it.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

TEST_F(ListingDelaySim, EveryKindIsListedOnlyOnceTheDelayHasPassed) {
  Start(kDelayMs);
  // Filled in the order of Kinds(), so the same index finds an object's ID and its listing later.
  std::vector<std::string> ids;
  for (const Kind& kind : Kinds()) {
    Answer created = Call("POST", kind.create, kind.fields);
    ASSERT_EQ(created.status, 200) << kind.create << ": " << created.body;
    ids.push_back(CreatedId(kind, created));
    EXPECT_EQ(Call("GET", kind.list).body, "[]") << kind.list;
  }
  // Advances add up: after 18,000,000 ms everything is still hidden, and the second half brings
  // the total to the full 36,000,000 ms.
  ASSERT_EQ(Control("/sim/clock", {{"advance_ms", kDelayMs / 2}}).status, 200);
  for (const Kind& kind : Kinds()) EXPECT_EQ(Call("GET", kind.list).body, "[]") << kind.list;
  ASSERT_EQ(Control("/sim/clock", {{"advance_ms", kDelayMs / 2}}).status, 200);
  for (size_t i = 0; i < Kinds().size(); ++i) {
    const Answer listed = Call("GET", Kinds()[i].list);
    // The records differ between kinds, so the ID is looked for anywhere in the reply text.
    EXPECT_NE(listed.body.find(ids[i]), std::string::npos)
        << Kinds()[i].list << ": " << listed.body;
  }
}

TEST_F(ListingDelaySim, LookupsByIdInAListingLagTooButChangesFindTheObject) {
  Start(kDelayMs);
  const Answer volume = Call("POST", "/v1/block/create", {{"DCID", "1"}, {"size_gb", "10"}});
  const std::string vid = json::parse(volume.body).at("SUBID").get<std::string>();
  // A filter by ID does not get round the delay, and it answers with an error where the unfiltered
  // listing gives "[]". The label change right after it uses the same ID and succeeds.
  EXPECT_EQ(Call("GET", "/v1/block/list", {{"SUBID", vid}}).body, "Invalid SUBID");
  EXPECT_EQ(Call("POST", "/v1/block/label_set", {{"SUBID", vid}, {"label", "x"}}).status, 200);

  const Answer group = Call("POST", "/v1/firewall/group_create");
  const std::string gid = json::parse(group.body).at("FIREWALLGROUPID").get<std::string>();
  // The same split holds for firewall groups: the listing denies the group while the change below
  // accepts it.
  EXPECT_EQ(Call("GET", "/v1/firewall/group_list", {{"FIREWALLGROUPID", gid}}).body,
            "Firewall group not found");
  EXPECT_EQ(Call("POST", "/v1/firewall/group_set_description",
                 {{"FIREWALLGROUPID", gid}, {"description", "d"}})
                .status,
            200);

  ASSERT_EQ(Control("/sim/clock", {{"advance_ms", kDelayMs}}).status, 200);
  // The label was set while the volume was still hidden, so this also shows that the change was
  // kept.
  EXPECT_EQ(json::parse(Call("GET", "/v1/block/list", {{"SUBID", vid}}).body).at("label"), "x");
  EXPECT_EQ(Call("GET", "/v1/firewall/group_list", {{"FIREWALLGROUPID", gid}}).status, 200);
}

TEST_F(ListingDelaySim, TheSettingTakesEffectForLaterCreatesAndResetListsEverything) {
  // With a delay of 0 the SSH key is listed at once, which gives the later checks an object older
  // than the new setting.
  Start(0);
  const Fields key = Kinds()[5].fields;
  ASSERT_EQ(Call("POST", "/v1/sshkey/create", key).status, 200);
  EXPECT_NE(Call("GET", "/v1/sshkey/list").body, "[]");

  // A negative number and a number sent as a string are both refused.
  for (const json& bad : {json{{"listing_delay_ms", -1}}, json{{"listing_delay_ms", "5"}}}) {
    EXPECT_EQ(Control("/sim/config", bad).status, 400) << bad.dump();
  }
  const Answer set = Control("/sim/config", {{"listing_delay_ms", kDelayMs}});
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(json::parse(set.body).at("listing_delay_ms"), kDelayMs);
  ASSERT_EQ(Call("POST", "/v1/network/create", {{"DCID", "9"}}).status, 200);
  // The delay now applies to this network because it was created after the change.
  EXPECT_EQ(Call("GET", "/v1/network/list").body, "[]");
  // The key made before the delay was set is still listed.
  EXPECT_NE(Call("GET", "/v1/sshkey/list").body, "[]");

  // A reset empties the state and puts the delay back to the start-up value (0).
  ASSERT_EQ(Control("/sim/reset", json::object()).status, 200);
  ASSERT_EQ(Call("POST", "/v1/network/create", {{"DCID", "9"}}).status, 200);
  // Listed at once, so the ten-hour delay is gone; the network made before the reset is gone as
  // well, so the entry seen is the new one.
  EXPECT_NE(Call("GET", "/v1/network/list").body, "[]");
}

TEST(ListingDelayFlagsTest, TakesWholeMilliseconds) {
  // Answers "k" for whatever variable is asked, so that a missing environment setting cannot be
  // why ParseFlags fails.
  auto env = [](const char*) -> const char* { return "k"; };
  auto flags = ParseFlags({"--listing-delay-ms", "2500"}, env);
  ASSERT_TRUE(flags.ok()) << flags.error().message();
  EXPECT_EQ(flags->options.listing_delay_ms, 2500);
  EXPECT_EQ(ParseFlags({}, env)->options.listing_delay_ms, 0);
  // The "=" form is used so that an empty value can be passed and "-1" cannot be taken for a
  // separate flag.
  for (const char* bad : {"-1", "1s", ""}) {
    auto refused = ParseFlags({std::string("--listing-delay-ms=") + bad}, env);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message(),
              std::string("--listing-delay-ms wants a whole number of milliseconds, got \"") + bad +
                  "\"");
  }
}

}  // namespace
}  // namespace nimbosim
