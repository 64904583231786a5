// The nimbo_dns_domain resource against a local server: the address check
// made before any request, what read writes and when it drops the zone,
// and which record an update changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_dns_domain.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// The Kind is built on the first call and never deleted, so the tests of this file share one
// instance and no destructor runs for it at exit. It is handed out as const because a change made
// by one test would be seen by the next.
const Kind& Domain() {
  static const Kind* k = new Kind(resourceNimboDNSDomain());
  return *k;
}

Value S(std::string s) {
  return Value::String(std::move(s));
}

// An update from `prior` to `planned`, both with the ID; the configuration
// is `planned` as given.
ResourceData UpdateFrom(const Kind& k, const Attrs& prior, const Attrs& planned,
                        const std::string& id) {
  // The ID goes into copies, with the same value on both sides, so it never counts as a change.
  // The third object is built from the untouched `planned`, so it holds an ID only if the caller
  // put one there.
  Attrs p = prior, n = planned;
  p["id"] = n["id"] = Value::String(id);
  return ResourceData(k.schema, k.Object(p), k.Object(n), k.Object(planned));
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, V validated.
TEST(DNSDomainSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"domain", V::kString, "R N V"},
      {"server_ip", V::kString, "R"},
  };
  // The count catches an attribute added without a row here, and the rows catch one that was
  // removed or altered. server_ip carries no V: its address check is not on the attribute but in
  // ValidateResource, which ServerIPMustBeAnAddress covers.
  EXPECT_EQ(Domain().resource.Schema.size(), 2u);
  for (const auto& row : rows) {
    const auto& schema = Domain().resource.Schema;
    // This has to be fatal, since the at() calls below need the name to be present.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(schema.at(row.name), "ROCNV"), row.flags) << row.name;
  }
  EXPECT_TRUE(Domain().resource.Importer);
}

TEST(DNSDomainSchema, UpdateRulesAreWellFormed) {
  // An empty message is how a successful Error reads, so this passes only if no rule is reported
  // as broken.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboDNSDomain()).message(), "");
}

TEST(DNSDomainConfig, ServerIPMustBeAnAddress) {
  struct Case {
    std::string ip;
    bool ok;
  } cases[] = {
      {"192.0.2.1", true},   {"2001:db8::1", true},   {"::ffff:192.0.2.1", true},
      {"::", true},          {"host.example", false}, {"", false},
      {"192.0.2", false},    {"192.0.2.256", false},  {"192.0.2.1/24", false},
      {" 192.0.2.1", false}, {"fe80::1%eth0", false}, {std::string("192.0.2.1\0x", 11), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIPAddress(c.ip), c.ok) << c.ip;
    auto errors = Domain().resource.ValidateResource(
        Domain().ForLookup({{"domain", S("z.example")}, {"server_ip", S(c.ip)}}));
    // Fatal on a wrong count, because errors[0] is read below.
    ASSERT_EQ(errors.size(), c.ok ? 0u : 1u) << c.ip;
    if (!c.ok) {
      EXPECT_EQ(errors[0].Attribute, "server_ip");
      EXPECT_EQ(errors[0].Message, "The supplied IP address is invalid : " + c.ip);
    }
  }
  // An address that is not known yet must pass validation. Create checks the value again once it
  // is known, as DomainCreateChecksTheAddressFirst shows.
  EXPECT_TRUE(Domain()
                  .resource
                  .ValidateResource(Domain().ForLookup(
                      {{"domain", S("z.example")}, {"server_ip", Value::Unknown(Type::String())}}))
                  .empty());
}

// Record 1 fails on its type and record 2 on its name; 3 and 4 both qualify, and the earlier one
// in the list wins. With only 1 and 2 in the list the result is null, so callers have to test it
// before use.
TEST(DNSDefaultRecord, FirstARecordWithEmptyName) {
  using R = nimbokit::DNSRecord;
  const std::vector<R> records = {{1, "AAAA", "", "2001:db8::1", 0, 300},
                                  {2, "A", "www", "192.0.2.2", 0, 300},
                                  {3, "A", "", "192.0.2.3", 0, 300},
                                  {4, "A", "", "192.0.2.4", 0, 300}};
  ASSERT_NE(defaultRecord(records), nullptr);
  EXPECT_EQ(defaultRecord(records)->RecordID, 3);
  EXPECT_EQ(defaultRecord({records[0], records[1]}), nullptr);
  EXPECT_EQ(defaultRecord({{5, "a", "", "192.0.2.5", 0, 0}}), nullptr);  // the type is exact
}

class DNSDomainCallbacks : public ::testing::Test {
 protected:
  // Each test gets its own fixture, and so its own server, request log and replies. Only the two
  // listings are scripted here; DomainCreateThenRead relies on a path without a scripted reply
  // answering with success.
  void SetUp() override {
    meta_ = testing::MetaFor(server_.url());
    server_.SetReply("/v1/dns/list", {200, kZones});
    server_.SetReply("/v1/dns/records", {200, kRecords});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    // The log runs over the whole test and is not emptied by SetReply, so a test that runs a
    // second callback has to compare the full list before that or allow for the earlier requests.
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::string LastBody() const { return server_.last().body; }

  // An Error is true when it holds a failure, so ASSERT_FALSE around this call means that the
  // callback succeeded.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  // z.example comes second, so a read that took the first zone instead of searching by name would
  // fail.
  static constexpr const char* kZones =
      R"([{"domain": "other.example", "date_created": "2024-01-01 00:00:00"},
          {"domain": "z.example", "date_created": "2024-02-02 00:00:00"}])";
  // Two A records for the zone's own name: the first in this order is the default.
  static constexpr const char* kRecords =
      R"([{"RECORDID": 11, "type": "MX", "name": "", "data": "mx.z.example", "priority": 10, "ttl": 600},
          {"RECORDID": 12, "type": "A", "name": "", "data": "192.0.2.12", "priority": 0, "ttl": 120},
          {"RECORDID": 13, "type": "A", "name": "", "data": "192.0.2.13", "priority": 0, "ttl": 300},
          {"RECORDID": 14, "type": "TXT", "name": "t", "data": "same", "priority": 0, "ttl": 300},
          {"RECORDID": 15, "type": "TXT", "name": "t", "data": "same", "priority": 0, "ttl": 60}])";

  // Declared before meta_, so it is destroyed after it and the server outlives the client settings
  // that point to its URL.
  testing::FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(DNSDomainCallbacks, DomainCreateChecksTheAddressFirst) {
  ResourceData d =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("web.z.example")}});
  tfsdk::Error err = Run(Domain().resource.Create, d);
  EXPECT_EQ(err.message(), "The supplied IP address is invalid : web.z.example");
  // The empty log shows that the address was refused before any request, and the empty ID that no
  // zone would be recorded in the state.
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(d.Id(), "");
}

TEST_F(DNSDomainCallbacks, DomainCreateThenRead) {
  ResourceData d =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("2001:db8::1")}});
  ASSERT_FALSE(Run(Domain().resource.Create, d));
  // After the POST, create goes on to a full read, which is why the zone listing and the record
  // listing follow.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/dns/create_domain", "GET /v1/dns/list",
                                               "GET /v1/dns/records"}));
  // The body is form-encoded: every colon of 2001:db8::1 is sent as %3A.
  EXPECT_EQ(server_.received()[0].body, "domain=z.example&serverip=2001%3Adb8%3A%3A1");
  EXPECT_EQ(d.Id(), "z.example");
  EXPECT_EQ(d.GetString("server_ip"), "192.0.2.12");  // what the service lists

  // The ID must be set only after the service has accepted the zone. If it were set earlier, this
  // refused create would leave a zone in the state that the resource did not make.
  server_.SetReply("/v1/dns/create_domain", {400, "Domain already exists"});
  ResourceData again =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("192.0.2.1")}});
  EXPECT_EQ(Run(Domain().resource.Create, again).message(),
            "Error while creating DNS domain : Domain already exists");
  EXPECT_EQ(again.Id(), "");
}

TEST_F(DNSDomainCallbacks, DomainReadDropsWhatIsGone) {
  // An empty path keeps both standard listings. "Z.example" is not found because zone names are
  // compared with their case. "Invalid domain" means that the zone is gone only when the record
  // listing says it; from the zone listing the same text stays an error and the ID is kept.
  struct Case {
    std::string name;
    std::string path;
    Reply reply;
    std::string id;
    std::string message;  // "" = success
    std::string id_after;
  } cases[] = {
      {"found", "", {}, "z.example", "", "z.example"},
      {"zone not listed", "", {}, "Z.example", "", ""},
      {"no default record",
       "/v1/dns/records",
       {200, R"([{"RECORDID": 1, "type": "A", "name": "www", "data": "192.0.2.1"}])"},
       "z.example",
       "",
       ""},
      {"no records at all", "/v1/dns/records", {200, "[]"}, "z.example", "", ""},
      {"records say the zone is gone",
       "/v1/dns/records",
       {400, "Invalid domain."},
       "z.example",
       "",
       ""},
      {"records fail otherwise",
       "/v1/dns/records",
       {500, "boom"},
       "z.example",
       "Error getting DNS records for DNS domain z.example: boom",
       "z.example"},
      {"zone listing fails",
       "/v1/dns/list",
       {500, "boom"},
       "z.example",
       "Error getting domains ",
       "z.example"},
      {"zone listing says Invalid domain",
       "/v1/dns/list",
       {400, "Invalid domain"},
       "z.example",
       "Error getting domains ",
       "z.example"},
  };
  for (const auto& c : cases) {
    // Both replies are set anew for each case, since the one replaced by the case before would
    // otherwise still be in force.
    server_.SetReply("/v1/dns/list", {200, kZones});
    server_.SetReply("/v1/dns/records", {200, kRecords});
    if (!c.path.empty()) server_.SetReply(c.path, c.reply);
    // No attributes are stored, so read has to find the zone from the ID alone, as it must after
    // an import.
    ResourceData d = Domain().Stored({}, c.id);
    EXPECT_EQ(Run(Domain().resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
    // A dropped zone or a failed read has no values to compare.
    if (c.id_after.empty() || !c.message.empty()) continue;
    EXPECT_EQ(d.GetString("domain"), "z.example") << c.name;
    EXPECT_EQ(d.GetString("server_ip"), "192.0.2.12") << c.name;
  }
}

TEST_F(DNSDomainCallbacks, DomainUpdateRepointsTheFirstDefaultRecord) {
  ResourceData d =
      UpdateFrom(Domain(), {{"domain", S("z.example")}, {"server_ip", S("192.0.2.12")}},
                 {{"domain", S("z.example")}, {"server_ip", S("192.0.2.99")}}, "z.example");
  ASSERT_FALSE(Run(Domain().resource.Update, d));
  // The records are listed first to find the default record's ID. Records 12 and 13 both qualify,
  // and the body below names 12, the first. The last two requests are the read that follows a
  // successful update.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/update_record",
                                               "GET /v1/dns/list", "GET /v1/dns/records"}));
  // The listed record, its name (empty: not sent), TTL and priority kept.
  EXPECT_EQ(server_.received()[1].body, "RECORDID=12&data=192.0.2.99&domain=z.example&ttl=120");

  server_.SetReply("/v1/dns/update_record", {400, "Invalid data"});
  // Only server_ip is given here, so the zone named in the error has to come from the ID.
  ResourceData failing = UpdateFrom(Domain(), {{"server_ip", S("192.0.2.12")}},
                                    {{"server_ip", S("192.0.2.98")}}, "z.example");
  EXPECT_EQ(Run(Domain().resource.Update, failing).message(),
            "Error updating the default DNS record for DNS domain z.example : Invalid data");
}

TEST_F(DNSDomainCallbacks, DomainUpdateOfAGoneZoneOrDefaultRecordClearsTheID) {
  // A zone the service no longer knows and a zone without a default record end alike: no error and
  // an empty ID, which Terraform takes as gone.
  for (Reply records : {Reply{400, "Invalid domain"}, Reply{200, "[]"}}) {
    server_.SetReply("/v1/dns/records", records);
    ResourceData d = UpdateFrom(Domain(), {{"server_ip", S("192.0.2.12")}},
                                {{"server_ip", S("192.0.2.99")}}, "z.example");
    EXPECT_FALSE(Run(Domain().resource.Update, d)) << records.body;
    EXPECT_EQ(d.Id(), "") << records.body;
  }
  // The log covers both rounds of the loop, so neither sent an update.
  for (const auto& call : Calls()) EXPECT_NE(call, "POST /v1/dns/update_record");
}

TEST_F(DNSDomainCallbacks, DomainDelete) {
  ResourceData d = Domain().Stored({{"domain", S("z.example")}}, "z.example");
  ASSERT_FALSE(Run(Domain().resource.Delete, d));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/dns/delete_domain"}));
  EXPECT_EQ(LastBody(), "domain=z.example");
  // Unlike in read and update, "Invalid domain" is not taken as already gone here: delete reports
  // it as an error.
  server_.SetReply("/v1/dns/delete_domain", {400, "Invalid domain"});
  EXPECT_EQ(Run(Domain().resource.Delete, d).message(),
            "Error destroying DNS domain z.example: Invalid domain");
}

}  // namespace
}  // namespace nimbo
