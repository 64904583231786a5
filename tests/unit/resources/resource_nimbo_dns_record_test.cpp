// The nimbo_dns_record resource against a local server: the checks made
// before any request, which record a create takes, what read writes and
// when it drops the record, what an update sends, and the import form
// "DOMAIN:RECORD_ID".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_dns_record.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Built on the first call and never deleted, so the tests of this file share one Kind. They get it
// as const, because a change in one test would reach the others.
const Kind& Record() {
  static const Kind* k = new Kind(resourceNimboDNSRecord());
  return *k;
}

Value S(std::string s) {
  return Value::String(std::move(s));
}
Value I(int64_t n) {
  return Value::Int(n);
}

// An update from `prior` to `planned`, both with the ID; the configuration
// is `planned` as given.
ResourceData UpdateFrom(const Kind& k, const Attrs& prior, const Attrs& planned,
                        const std::string& id) {
  // Both copies get the same ID, so the ID is never a difference between prior and planned. The
  // callers' maps stay as they were, which matters where a test passes the same `prior` to several
  // updates.
  Attrs p = prior, n = planned;
  p["id"] = n["id"] = Value::String(id);
  return ResourceData(k.schema, k.Object(p), k.Object(n), k.Object(planned));
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, V validated.
TEST(DNSRecordSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"domain", V::kString, "R N"}, {"name", V::kString, "R"},  {"type", V::kString, "R N V"},
      {"data", V::kString, "R"},     {"priority", V::kInt, "O"}, {"ttl", V::kInt, "O C V"},
  };
  // Together with the rows this pins the whole schema: an attribute without a row breaks the
  // count. Of the six, only domain and type force replacement; the other four can change in place,
  // and RecordUpdateSendsWhatCanChange relies on that. priority has no V because its rule also
  // depends on the type and so is checked for the whole resource.
  EXPECT_EQ(Record().resource.Schema.size(), 6u);
  for (const auto& row : rows) {
    const auto& schema = Record().resource.Schema;
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(schema.at(row.name), "ROCNV"), row.flags) << row.name;
  }
  EXPECT_TRUE(Record().resource.Importer);
}

TEST(DNSRecordSchema, UpdateRulesAreWellFormed) {
  // An empty message means that no rule was reported as broken.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboDNSRecord()).message(), "");
}

// The match is exact in case and spacing, so "mx" and " A" are refused like an unknown type. The
// value is quoted with escapes in the message: the three characters A, quote and backslash appear
// with a backslash before each of the last two. A value of another kind gets an error of its own
// instead of being converted.
TEST(DNSRecordType, OnlyTheNineTypesExactly) {
  struct Case {
    Value value;
    std::string error;  // "" = accepted
  } cases[] = {
      {S("A"), ""},
      {S("AAAA"), ""},
      {S("CNAME"), ""},
      {S("NS"), ""},
      {S("MX"), ""},
      {S("SRV"), ""},
      {S("TXT"), ""},
      {S("CAA"), ""},
      {S("SSHFP"), ""},
      {S("mx"), R"(the value "mx" given for "type" is invalid)"},
      {S("Aaaa"), R"(the value "Aaaa" given for "type" is invalid)"},
      {S(" A"), R"(the value " A" given for "type" is invalid)"},
      {S(""), R"(the value "" given for "type" is invalid)"},
      {S("PTR"), R"(the value "PTR" given for "type" is invalid)"},
      {S("A\"\\"), R"(the value "A\"\\" given for "type" is invalid)"},
      {I(1), "expected type of type to be string"},
  };
  for (const auto& c : cases) {
    // The validator is called directly, with "type" as the attribute name, and that name is what
    // both kinds of message repeat.
    auto r = validateRecordType(c.value, "type");
    EXPECT_TRUE(r.Warnings.empty());
    // Fatal on a wrong count, because Errors[0] is read below.
    ASSERT_EQ(r.Errors.size(), c.error.empty() ? 0u : 1u) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.Errors[0].message(), c.error);
    }
  }
}

// A priority of 0 counts as missing for MX and SRV, just like one that is not set. An unknown
// priority or type passes here, since the rule cannot be decided until the value is known; create
// applies it again before it sends anything.
TEST(DNSRecordConfig, PriorityRuleAndTTLAtValidation) {
  const Value unknown_int = Value::Unknown(Type::Number());
  struct Case {
    Attrs config;
    std::string message;  // "" = accepted
  } cases[] = {
      {{{"type", S("MX")}}, "Priorty is required for use of record type : MX"},
      {{{"type", S("SRV")}, {"priority", I(0)}},
       "Priorty is required for use of record type : SRV"},
      {{{"type", S("MX")}, {"priority", I(10)}}, ""},
      {{{"type", S("MX")}, {"priority", unknown_int}}, ""},  // decided at apply
      {{{"type", Value::Unknown(Type::String())}}, ""},
      {{{"type", S("A")}}, ""},
      {{{"type", S("mx")}}, ""},  // the type's own validator refuses it
  };
  for (const auto& c : cases) {
    // The configuration holds only the attributes of the case, so the rule has to cope with a type
    // or a priority that is absent.
    auto errors = Record().resource.ValidateResource(Record().ForLookup(c.config));
    EXPECT_EQ(errors.empty() ? "" : errors[0].Message, c.message);
    if (!errors.empty()) {
      EXPECT_EQ(errors[0].Attribute, "priority");
    }
  }
  const auto& ttl = Record().resource.Schema.at("ttl").ValidateFunc;
  EXPECT_TRUE(ttl(I(1), "ttl").Errors.empty());
  EXPECT_TRUE(ttl(I(86400), "ttl").Errors.empty());
  // A negative TTL is the service's to refuse; 0 would let it choose.
  EXPECT_TRUE(ttl(I(-300), "ttl").Errors.empty());
  // Create sends ttl=0 when the configuration sets no TTL, as
  // RecordCreateNeverAdoptsARecordThatExisted shows. An explicit 0 would look the same to the
  // service, which would pick a value other than the one planned.
  auto r = ttl(I(0), "ttl");
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].message(),
            "\"ttl\" must not be 0: the service then chooses a TTL of its own; leave it out for "
            "that");
}

// `ok` only says that there is a colon; `valid` also needs a domain and a record ID made of digits
// alone. "a:b.example:7" splits into "a:b.example" and "7", where a split at the first colon would
// give "a" and "b.example:7". A bare "123" is not ok, which lets read treat it as an ordinary
// record ID.
TEST(DNSRecordImportID, SplitsAtTheLastColon) {
  struct Case {
    std::string id;
    bool ok, valid;
    std::string domain, record;
  } cases[] = {
      {"123", false, false, "", ""},
      {"z.example:123", true, true, "z.example", "123"},
      {"a:b.example:7", true, true, "a:b.example", "7"},
      {":123", true, false, "", "123"},
      {"z.example:", true, false, "z.example", ""},
      {"z.example:12a", true, false, "z.example", "12a"},
      {"z.example:-1", true, false, "z.example", "-1"},
  };
  for (const auto& c : cases) {
    ImportID got = parseRecordImportID(c.id);
    EXPECT_EQ(got.ok, c.ok) << c.id;
    EXPECT_EQ(got.valid, c.valid) << c.id;
    // Without a colon there are no parts to compare.
    if (c.ok) {
      EXPECT_EQ(got.domain, c.domain) << c.id;
      EXPECT_EQ(got.record_id, c.record) << c.id;
    }
  }
}

// An update plan leaves the TTL the configuration does not set as stored.
TEST(DNSRecordPlan, UnsetTTLKeepsItsValue) {
  const Kind& k = Record();
  const Attrs prior = {{"id", S("9")},           {"domain", S("z.example")},
                       {"name", S("www")},       {"type", S("A")},
                       {"data", S("192.0.2.1")}, {"priority", Value::Null(Type::Number())},
                       {"ttl", I(300)}};
  Attrs config = prior;
  // The configuration is the prior state without the ID, with the TTL unset and the data changed.
  // The change of data matters: it makes this a real update, in which a computed attribute could
  // otherwise turn unknown.
  config.erase("id");
  config["ttl"] = Value::Null(Type::Number());
  config["data"] = S("192.0.2.2");
  auto planned =
      tfsdk::schema::PlanChange(k.schema, k.Object(prior), k.Object(config), &k.resource);
  // Fatal, because the plan is dereferenced below.
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  EXPECT_EQ(planned->planned.Get("ttl"), I(300));
  EXPECT_EQ(planned->planned.Get("data"), S("192.0.2.2"));
  // Neither the new data nor the unset TTL may lead to a replacement of the record.
  EXPECT_TRUE(planned->requires_replace.empty());
}

class DNSRecordCallbacks : public ::testing::Test {
 protected:
  // Every test starts with a new server, an empty log and the same record listing. In that listing
  // 14 and 15 agree in type, name and data and differ only in ID and TTL, so a search by content
  // could not tell which of them a create had made.
  void SetUp() override {
    meta_ = testing::MetaFor(server_.url());
    server_.SetReply("/v1/dns/records", {200, kRecords});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    // The log grows over the whole test; tests that check a later step note its size first and
    // compare against that.
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::string LastBody() const { return server_.last().body; }

  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  // Two A records for the zone's own name: the first in this order is the default.
  static constexpr const char* kRecords =
      R"([{"RECORDID": 11, "type": "MX", "name": "", "data": "mx.z.example", "priority": 10, "ttl": 600},
          {"RECORDID": 12, "type": "A", "name": "", "data": "192.0.2.12", "priority": 0, "ttl": 120},
          {"RECORDID": 13, "type": "A", "name": "", "data": "192.0.2.13", "priority": 0, "ttl": 300},
          {"RECORDID": 14, "type": "TXT", "name": "t", "data": "same", "priority": 0, "ttl": 300},
          {"RECORDID": 15, "type": "TXT", "name": "t", "data": "same", "priority": 0, "ttl": 60}])";

  // Declared before meta_ and so destroyed after it, which keeps the server up for as long as
  // meta_ points to its URL.
  testing::FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

// Priority and TTL keep their defaults, so no case of the test below turns on them.
nimbokit::DNSRecord Rec(int64_t id, std::string type, std::string name, std::string data) {
  nimbokit::DNSRecord r;
  r.RecordID = id;
  r.Type = std::move(type);
  r.Name = std::move(name);
  r.Data = std::move(data);
  return r;
}

// The record a create made is one that was not listed before it: an equal
// record that was already there is never taken.
TEST(DNSNewRecord, TheRecordThatIsNew) {
  using Records = std::vector<nimbokit::DNSRecord>;
  const Records before = {Rec(12, "A", "", "192.0.2.12"), Rec(14, "TXT", "t", "same")};
  // The ID is 0 because the one the service gives is not known when the record is asked for.
  const nimbokit::DNSRecord wanted = Rec(0, "TXT", "t", "same");
  // Appends the new records to the old ones. The case with the new record first lists its records
  // by hand, since this helper can only put them last.
  auto with = [&](Records more) {
    Records all = before;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    std::string name;
    Records after;
    int64_t id;                       // 0: none
    std::vector<int64_t> candidates;  // when none
  } cases[] = {
      {"an equal record existed: the new one", with({Rec(16, "TXT", "t", "same")}), 16, {}},
      {"new first in the listing",
       {Rec(16, "TXT", "t", "same"), Rec(14, "TXT", "t", "same")},
       16,
       {}},
      {"stored in another form: the one new record of the type",
       with({Rec(16, "TXT", "T.example", "\"same\"")}),
       16,
       {}},
      {"the equal one among other new records",
       with({Rec(16, "TXT", "t", "other"), Rec(17, "TXT", "t", "same"), Rec(18, "A", "t", "x")}),
       17,
       {}},
      {"listed twice", with({Rec(16, "TXT", "t", "same"), Rec(16, "TXT", "t", "same")}), 16, {}},
      {"nothing new", before, 0, {}},
      {"only records of other types are new", with({Rec(16, "A", "t", "192.0.2.1")}), 0, {}},
      {"two equal new records",
       with({Rec(16, "TXT", "t", "same"), Rec(17, "TXT", "t", "same")}),
       0,
       {16, 17}},
      {"data stored in another form: the new one of the name",
       with({Rec(16, "TXT", "u", "same"), Rec(17, "TXT", "t", "x")}),
       17,
       {}},
      {"two new of the name, neither equal",
       with({Rec(16, "TXT", "t", "y"), Rec(17, "TXT", "t", "x")}),
       0,
       {16, 17}},
      {"two new of the type, neither of the name",
       with({Rec(16, "TXT", "u", "same"), Rec(17, "TXT", "v", "x")}),
       0,
       {16, 17}},
  };
  for (const auto& c : cases) {
    const NewRecord found = findNewRecord(before, c.after, wanted);
    // `record` is null when there is no single match, which the table writes as 0. A record listed
    // twice under one ID is still a single match: 16 and 16 give 16, while 16 and 17 with equal
    // content give none.
    EXPECT_EQ(found.record ? found.record->RecordID : 0, c.id) << c.name;
    // Candidates are compared only where no record was chosen.
    if (c.id != 0) continue;
    std::vector<int64_t> ids;
    for (const auto* r : found.candidates) ids.push_back(r->RecordID);
    EXPECT_EQ(ids, c.candidates) << c.name;
  }
}

// The zone is listed before and after the create; a listing that shows no
// new record (here the same one both times, equal records included) fails
// the create without adopting a record that was there before.
TEST_F(DNSRecordCallbacks, RecordCreateNeverAdoptsARecordThatExisted) {
  const Attrs config = {
      {"domain", S("z.example")}, {"type", S("TXT")}, {"name", S("t")}, {"data", S("same")}};
  ResourceData d = Record().ForCreate(config);
  // Both listings are the fixture's, so nothing is new between them, although 14 and 15 have
  // exactly the wanted type, name and data.
  tfsdk::Error err = Run(Record().resource.Create, d);
  EXPECT_EQ(err.message(),
            "Error creating DNS record : no new TXT record is listed in DNS domain z.example after "
            "the create; the record may exist there without being managed by Terraform");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/create_record",
                                               "GET /v1/dns/records"}));
  // The last request is the listing after the create, a GET with an empty body; the body of the
  // create itself is checked by its index below.
  EXPECT_EQ(LastBody(), "");
  const auto received = server_.received();
  // Priority and TTL are sent as 0 although the configuration sets neither.
  EXPECT_EQ(received[1].body, "data=same&domain=z.example&name=t&priority=0&ttl=0&type=TXT");
  EXPECT_EQ(received[0].query, "domain=z.example");
  EXPECT_EQ(received[2].query, "domain=z.example");
}

// A record found new in the listing after the create, then missing from the
// listing its read gets, keeps its ID and the planned values: it exists at
// the service, and dropping it would leave it there unmanaged.
TEST_F(DNSRecordCallbacks, RecordCreateKeepsARecordThatDropsOutOfTheNextListing) {
  const std::string created =
      R"([{"RECORDID": 21, "type": "TXT", "name": "t", "data": "new", "priority": 0, "ttl": 300}])";
  // The three replies are used in order: the listing before the create is empty, the one after it
  // shows 21, and the one for the read is empty again. Comparing the first two gives 21 as the new
  // record.
  server_.QueueReplies("/v1/dns/records", {{200, "[]"}, {200, created}, {200, "[]"}});
  ResourceData d = Record().ForCreate(
      {{"domain", S("z.example")}, {"type", S("TXT")}, {"name", S("t")}, {"data", S("new")}});
  // A plain read would clear the ID of a record that is not listed, as RecordReadOutcomes shows;
  // the read at the end of a create must not.
  ASSERT_FALSE(Run(Record().resource.Create, d));
  EXPECT_EQ(d.Id(), "21");
  EXPECT_EQ(d.GetString("data"), "new");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/create_record",
                                               "GET /v1/dns/records", "GET /v1/dns/records"}));
}

TEST_F(DNSRecordCallbacks, RecordCreateFailures) {
  const Attrs a = {
      {"domain", S("z.example")}, {"type", S("A")}, {"name", S("w")}, {"data", S("192.0.2.1")}};
  // MX or SRV without a priority: nothing is sent.
  for (const char* type : {"MX", "SRV"}) {
    Attrs config = a;
    config["type"] = S(type);
    // 0 is refused like a missing priority. Create has to check this itself, because validation
    // lets an unknown priority pass.
    config["priority"] = I(0);
    ResourceData d = Record().ForCreate(config);
    EXPECT_EQ(Run(Record().resource.Create, d).message(),
              std::string("Priorty is required for use of record type : ") + type);
  }
  EXPECT_TRUE(server_.received().empty());

  // The listing still works here, so the error comes from the POST alone.
  server_.SetReply("/v1/dns/create_record", {400, "Invalid domain"});
  ResourceData refused = Record().ForCreate(a);
  EXPECT_EQ(Run(Record().resource.Create, refused).message(),
            "Error creating DNS record : Invalid domain");
  // The create is set back to success, so that the failing listing is the only possible cause of
  // the next error.
  server_.SetReply("/v1/dns/create_record", {200, ""});
  server_.SetReply("/v1/dns/records", {500, "later"});
  ResourceData unlisted = Record().ForCreate(a);
  const size_t before = server_.received().size();
  EXPECT_EQ(Run(Record().resource.Create, unlisted).message(), "Error getting DNS records : later");
  EXPECT_EQ(unlisted.Id(), "");
  // The zone could not be listed before the create: nothing was created.
  EXPECT_EQ(server_.received().size(), before + 1);
}

TEST_F(DNSRecordCallbacks, RecordReadWritesWhatIsListed) {
  // Only the domain and the ID are stored, so every other value checked below must come from the
  // listing.
  ResourceData d = Record().Stored({{"domain", S("z.example")}}, "11");
  ASSERT_FALSE(Run(Record().resource.Read, d));
  EXPECT_EQ(server_.last().query, "domain=z.example");
  EXPECT_EQ(d.Id(), "11");
  EXPECT_EQ(d.GetString("type"), "MX");
  EXPECT_EQ(d.GetString("name"), "");
  EXPECT_EQ(d.GetString("data"), "mx.z.example");
  EXPECT_EQ(d.GetInt("priority"), 10);
  EXPECT_EQ(d.GetInt("ttl"), 600);
  // The domain is already in the state, so read leaves it alone; it writes the domain only when it
  // takes it from an import ID.
  EXPECT_EQ(d.written().count("domain"), 0u);
}

TEST_F(DNSRecordCallbacks, RecordReadOutcomes) {
  // A missing record or zone clears the ID without an error, while a failed listing keeps it. An
  // import ID is split on the first read: "z.example:13" becomes the ID "13" and the domain
  // "z.example". The domain is written even when record 99 turns out not to exist.
  struct Case {
    std::string name;
    std::string id;
    std::string domain;  // stored
    Reply records;
    std::string message;  // "" = success
    std::string id_after;
    std::string domain_after;  // "" = not written
    std::string query;
  } cases[] = {
      {"gone from the listing", "99", "z.example", {200, kRecords}, "", "", "", "domain=z.example"},
      {"zone gone", "11", "z.example", {400, "Invalid domain"}, "", "", "", "domain=z.example"},
      {"listing fails",
       "11",
       "z.example",
       {500, "boom"},
       "Error getting DNS records for DNS Domain z.example: boom",
       "11",
       "",
       "domain=z.example"},
      {"import by DOMAIN:RECORD_ID",
       "z.example:13",
       "",
       {200, kRecords},
       "",
       "13",
       "z.example",
       "domain=z.example"},
      {"import of a missing record",
       "z.example:99",
       "",
       {200, kRecords},
       "",
       "",
       "z.example",
       "domain=z.example"},
      // A bare ID names no zone: the empty domain is refused, and that stays an error.
      {"import by record ID alone",
       "13",
       "",
       {400, "Invalid domain"},
       "Error getting DNS records for DNS Domain : Invalid domain",
       "13",
       "",
       "domain="},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/dns/records", c.records);
    Attrs state;
    // An empty domain is left out of the state altogether, which is how a resource looks right
    // after an import.
    if (!c.domain.empty()) state["domain"] = S(c.domain);
    ResourceData d = Record().Stored(state, c.id);
    EXPECT_EQ(Run(Record().resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
    EXPECT_EQ(server_.last().query, c.query) << c.name;
    // This looks at what read wrote, not at the value, since a domain that was stored before would
    // hide a missing write.
    if (c.domain_after.empty()) {
      EXPECT_EQ(d.written().count("domain"), 0u) << c.name;
    } else {
      EXPECT_EQ(d.GetString("domain"), c.domain_after) << c.name;
    }
  }
  ResourceData imported = Record().Stored({}, "z.example:13");
  // The last case of the table left a refusal in place, so the listing is restored. The data below
  // belongs to 13, which shows that the record is picked by its ID and not as the first A record.
  server_.SetReply("/v1/dns/records", {200, kRecords});
  ASSERT_FALSE(Run(Record().resource.Read, imported));
  EXPECT_EQ(imported.GetString("data"), "192.0.2.13");

  const size_t before = server_.received().size();
  // All three have a colon but lack a domain, a record ID or pure digits. They must fail before
  // any request, which the unchanged size of the log confirms.
  for (const char* id : {":13", "z.example:", "z.example:1x"}) {
    ResourceData bad = Record().Stored({}, id);
    EXPECT_EQ(Run(Record().resource.Read, bad).message(),
              std::string("Error importing DNS record: the ID \"") + id +
                  "\" is not of the form DOMAIN:RECORD_ID");
  }
  EXPECT_EQ(server_.received().size(), before);
}

TEST_F(DNSRecordCallbacks, RecordUpdateSendsWhatCanChange) {
  const Attrs prior = {{"domain", S("z.example")},  {"type", S("MX")},   {"name", S("")},
                       {"data", S("mx.z.example")}, {"priority", I(10)}, {"ttl", I(600)}};
  Attrs planned = prior;
  planned["data"] = S("mx2.z.example");
  planned["ttl"] = I(60);
  ResourceData d = UpdateFrom(Record(), prior, planned, "11");
  ASSERT_FALSE(Run(Record().resource.Update, d));
  // Unlike the update of a domain, no listing comes first, because the record ID is already known.
  // The GET is the read that follows.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/dns/update_record", "GET /v1/dns/records"}));
  // The type is not sent, since a change of it replaces the record, and the empty name is left
  // out. The unchanged priority goes along with the new data and TTL.
  EXPECT_EQ(server_.received()[0].body,
            "RECORDID=11&data=mx2.z.example&domain=z.example&priority=10&ttl=60");

  server_.SetReply("/v1/dns/update_record", {400, "Invalid RECORDID"});
  ResourceData refused = UpdateFrom(Record(), prior, planned, "11");
  EXPECT_EQ(Run(Record().resource.Update, refused).message(),
            "Error updating DNS record 11 : Invalid RECORDID");

  const size_t before = server_.received().size();
  // The whole ID has to be a number: "12x" must not pass as 12, and the last one has 20 digits,
  // more than a signed 64-bit integer can hold. Each is refused before a request is sent.
  for (const char* id : {"abc", "", "12x", "99999999999999999999"}) {
    ResourceData bad = UpdateFrom(Record(), prior, planned, id);
    EXPECT_EQ(Run(Record().resource.Update, bad).message(),
              std::string("Error retreiving DNS record ID : ") + id);
  }
  EXPECT_EQ(server_.received().size(), before);
}

// The service keeps a record's old name, data or priority when the update
// leaves them out, so emptying one fails before any request.
TEST_F(DNSRecordCallbacks, RecordUpdateRefusesWhatCannotBeDoneInPlace) {
  const Attrs prior = {{"domain", S("z.example")},  {"type", S("MX")},   {"name", S("m")},
                       {"data", S("mx.z.example")}, {"priority", I(10)}, {"ttl", I(600)}};
  // Every attribute here has a value in `prior`, which is what makes emptying it an error. For the
  // priority, 0 and null both count as empty.
  struct Case {
    std::string attribute;
    Value to;
  } cases[] = {
      {"name", S("")},
      {"data", S("")},
      {"priority", I(0)},
      {"priority", Value::Null(Type::Number())},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so exactly one attribute differs and the message has to name
    // that one.
    Attrs planned = prior;
    planned[c.attribute] = c.to;
    ResourceData d = UpdateFrom(Record(), prior, planned, "11");
    EXPECT_EQ(Run(Record().resource.Update, d).message(),
              "Error updating DNS record 11 : `" + c.attribute +
                  "` cannot be emptied in place, the service would keep the old " + c.attribute +
                  "; replace the record instead (terraform apply -replace)");
  }
  // The log covers all four cases, so none of them reached the service.
  EXPECT_TRUE(server_.received().empty());
  // What was empty before may stay empty.
  Attrs apex = prior;
  // The name is now empty before and after, so it is not being emptied and the update goes
  // through, with the name left out of the body.
  apex["name"] = S("");
  Attrs planned = apex;
  planned["data"] = S("mx2.z.example");
  ResourceData d = UpdateFrom(Record(), apex, planned, "11");
  EXPECT_FALSE(Run(Record().resource.Update, d));
  // Index 0 is this update, because the refused ones above sent nothing.
  EXPECT_EQ(server_.received()[0].body,
            "RECORDID=11&data=mx2.z.example&domain=z.example&priority=10&ttl=600");
}

TEST_F(DNSRecordCallbacks, RecordDelete) {
  // The leading zeros show that delete sends the stored ID as it is: the body has 0011, not 11.
  ResourceData d = Record().Stored({{"domain", S("z.example")}}, "0011");
  ASSERT_FALSE(Run(Record().resource.Delete, d));
  EXPECT_EQ(LastBody(), "RECORDID=0011&domain=z.example");
  // A refusal is reported as an error; delete does not take it to mean that the record is already
  // gone.
  server_.SetReply("/v1/dns/delete_record", {400, "Invalid RECORDID"});
  EXPECT_EQ(Run(Record().resource.Delete, d).message(),
            "Error deleting dns record 0011 : Invalid RECORDID");
}

}  // namespace
}  // namespace nimbo
