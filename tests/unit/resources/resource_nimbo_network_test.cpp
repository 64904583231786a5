// The nimbo_network resource against a local server: its schema, the CIDR
// block rules, and what create, read and delete send and write.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_network.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Checks the network resource in three ways: its schema, the CIDR block functions called without a
// server, and the callbacks run against a fake API server. The callback tests set replies by path,
// run a callback on a ResourceData built by Network(), then compare the ID, attributes, messages
// and recorded requests. The server keeps its request log from the moment it starts, so a test
// with several scenarios calls Reset() between those that look at request positions. Create posts
// first and then reads the listing, which supplies the attributes recorded in state.
const Kind& Network() {
  static const Kind* kind = new Kind(resourceNimboNetwork());
  return *kind;
}

Value S(const char* text) {
  return Value::String(text);
}

// Every attribute with its kind and flags (R required, O optional, C
// computed, N forces replacement, X sensitive), and a description for each.
TEST(NetworkSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  // cidr_block is both optional and computed: the configuration may give it, and otherwise the
  // service's choice is recorded. The three inputs carry N, which is why the resource can do
  // without an Update function.
  const std::vector<Row> rows = {
      {"region_id", V::kString, "R N"},
      {"description", V::kString, "O N"},
      {"cidr_block", V::kString, "O C N"},
      {"date_created", V::kString, "C"},
  };
  const auto& schema = Network().resource.Schema;
  EXPECT_EQ(schema.size(), rows.size());
  EXPECT_FALSE(Network().resource.Description.empty());
  EXPECT_TRUE(Network().resource.Importer);
  for (const auto& row : rows) {
    // The assertion ends the test before at() would throw for a missing name.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s, "ROCNX"), row.flags) << row.name;
    EXPECT_FALSE(s.Description.empty()) << row.name;
  }
  // A network has nothing to change in place.
  EXPECT_FALSE(Network().resource.Update);
}

TEST(NetworkSchema, UpdateRulesAreWellFormed) {
  // An empty message stands for no error; comparing the text puts the broken rule into the failure
  // output.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboNetwork()).message(), "");
}

TEST(NetworkCIDRBlock, KeepsTheWrittenTextForTheSameNetwork) {
  struct Case {
    Value known;
    std::string subnet;
    int64_t mask;
    std::string want;
  } cases[] = {
      {Value::Null(Type::String()), "10.1.96.0", 20, "10.1.96.0/20"},  // chosen by the service
      {Value::Unknown(Type::String()), "10.1.96.0", 20, "10.1.96.0/20"},
      {S("10.1.2.0/24"), "10.1.2.0", 24, "10.1.2.0/24"},
      {S("10.1.2.3/24"), "10.1.2.0", 24, "10.1.2.3/24"},  // host bits set
      {S("10.1.2.255/24"), "10.1.2.0", 24, "10.1.2.255/24"},
      {S("10.1.2.3/25"), "10.1.2.0", 24, "10.1.2.0/24"},  // another prefix
      {S("10.1.3.0/24"), "10.1.2.0", 24, "10.1.2.0/24"},  // another network
      {S("10.1.2.3"), "10.1.2.0", 24, "10.1.2.0/24"},     // no prefix: not a block
      {S("2001:db8::/64"), "10.1.2.0", 24, "10.1.2.0/24"},
      {S("10.1.2.3/24"), "", 0, "/0"},  // nothing usable reported
      {S(""), "10.1.96.0", 20, ""},     // written empty: no block asked for
  };
  for (const auto& c : cases) {
    // The failure label calls AsString() just for a value that is known and not null.
    EXPECT_EQ(networkCIDRBlock(c.known, c.subnet, c.mask), c.want)
        << (c.known.IsKnown() && !c.known.IsNull() ? c.known.AsString() : "null or unknown");
  }
}

TEST(NetworkValidation, ABadBlockIsReportedOnTheAttribute) {
  struct Case {
    Value block;
    std::string message;  // "" = accepted
  } cases[] = {
      {S("10.0.0.0/24"), ""},
      {S("10.0.0.7/24"), ""},
      {Value::Null(Type::String()), ""},
      {Value::Unknown(Type::String()), ""},
      {S("10.0.0.0/33"), "Error parsing cidr_block for network: invalid CIDR address: 10.0.0.0/33"},
      {S("10.0.0.0"), "Error parsing cidr_block for network: invalid CIDR address: 10.0.0.0"},
  };
  for (const auto& c : cases) {
    const Attrs config = {{"region_id", S("1")}, {"cidr_block", c.block}};
    const ResourceData d(Network().schema, Value::Null(Network().type), Network().Object(config),
                         Network().Object(config));
    auto errors = Network().resource.ValidateResource(d);
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.message;
    } else {
      // The size is asserted first because errors[0] on an empty vector is undefined.
      ASSERT_EQ(errors.size(), 1u) << c.message;
      EXPECT_EQ(errors[0].Attribute, "cidr_block");
      EXPECT_EQ(errors[0].Message, c.message);
    }
  }
}

const char* kNetworks = R"({"net3": {"NETWORKID": "net3", "DCID": "9", "description": "lan",
  "v4_subnet": "10.1.2.0", "v4_subnet_mask": 24, "date_created": "2024-01-01 00:00:00"}})";

// server_ is a pointer so that Reset() can put a new server in its place in the middle of a test.
// meta_ is bound to one server's URL, so the two have to change together.
class NetworkCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh server with the usual replies, and a client of it.
  void Reset() {
    // The server must exist before its URL can be read for the client. Replacing it also empties
    // the request log and drops replies that a scenario has overridden.
    server_ = std::make_unique<testing::FakeAPI>();
    meta_ = testing::MetaFor(server_->url());
    // The create reply carries just the ID; other attributes have to come from the listing. No
    // reply is set for destroy, and the delete test still succeeds, so a path without a reply
    // counts as a success.
    server_->SetReply("/v1/network/create", {200, R"({"NETWORKID": "net3"})"});
    server_->SetReply("/v1/network/list", {200, kNetworks});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // at() throws when fewer requests arrived than expected, so a missing request fails the test and
  // does not read past the end.
  std::string Body(size_t i) const { return server_->received().at(i).body; }

  // meta_ is read at the time of the call, so a callback run after Reset() reaches the new server.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  std::unique_ptr<testing::FakeAPI> server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(NetworkCallbacks, ReadDropsWhatIsNoLongerListedAndReportsListFailures) {
  // "404" is the stored network ID here, not an HTTP status. An empty id_after means the network
  // was dropped from state; a failed listing proves nothing about it, so the ID is kept then.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string path;
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {"network gone", &Network(), "/v1/network/list", {200, "[]"}, "", ""},
      {"network list fails",
       &Network(),
       "/v1/network/list",
       {500, "y"},
       "Error getting networks: y",
       "404"},
  };
  for (const auto& c : cases) {
    server_->SetReply(c.path, c.reply);
    ResourceData d = c.kind->Stored({}, "404");
    EXPECT_EQ(Run(c.kind->resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
}

TEST_F(NetworkCallbacks, NetworkCreateAndDelete) {
  ResourceData d = Network().ForCreate({{"region_id", S("9")}, {"cidr_block", S("10.1.2.3/24")}});
  ASSERT_FALSE(Run(Network().resource.Create, d));
  EXPECT_EQ(d.Id(), "net3");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/network/create", "GET /v1/network/list"}));
  EXPECT_EQ(Body(0), "DCID=9&v4_subnet=10.1.2.0&v4_subnet_mask=24");
  EXPECT_EQ(d.GetString("cidr_block"), "10.1.2.3/24");  // the same network as written
  // No description was configured, so "lan" shows that the attributes are filled from the listing.
  EXPECT_EQ(d.GetString("description"), "lan");
  EXPECT_EQ(d.GetString("region_id"), "9");
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");

  // Without a block the service's subnet is recorded.
  Reset();
  ResourceData chosen = Network().ForCreate({{"region_id", S("9")}});
  ASSERT_FALSE(Run(Network().resource.Create, chosen));
  EXPECT_EQ(Body(0), "DCID=9");
  EXPECT_EQ(chosen.GetString("cidr_block"), "10.1.2.0/24");

  Reset();
  ResourceData bad = Network().ForCreate({{"region_id", S("9")}, {"cidr_block", S("10.1.2.0")}});
  EXPECT_EQ(Run(Network().resource.Create, bad).message(),
            "Error parsing cidr_block for network: invalid CIDR address: 10.1.2.0");
  // The block is parsed before the POST, so an invalid one creates nothing.
  EXPECT_TRUE(server_->received().empty());

  server_->SetReply("/v1/network/create", {400, "Invalid DCID"});
  ResourceData refused = Network().ForCreate({{"region_id", S("77")}});
  EXPECT_EQ(Run(Network().resource.Create, refused).message(),
            "Error creating network: Invalid DCID");
  // The ID comes from the create reply, so a refused request leaves it empty.
  EXPECT_EQ(refused.Id(), "");

  Reset();
  // Delete works from the ID alone; no attribute is stored and no listing is fetched.
  ResourceData stored = Network().Stored({}, "net3");
  ASSERT_FALSE(Run(Network().resource.Delete, stored));
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /v1/network/destroy"});
  EXPECT_EQ(Body(0), "NETWORKID=net3");
  server_->SetReply("/v1/network/destroy", {400, "in use"});
  // The same object is deleted again and the message still names net3, so the successful Delete
  // above left its ID in place.
  EXPECT_EQ(Run(Network().resource.Delete, stored).message(),
            "Error destroying Network (net3): in use");
}

}  // namespace
}  // namespace nimbo
