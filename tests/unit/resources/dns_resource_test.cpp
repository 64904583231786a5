// The nimbo_dns_domain and nimbo_dns_record resources and the
// nimbo_dns_domain data source against a local server: the checks made
// before any request, what read writes and when it drops the object, which
// record an update changes, and the import form "DOMAIN:RECORD_ID".
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_api.h"
#include "nimbo/config.h"
#include "nimbo/data_sources.h"
#include "nimbo/resource_nimbo_dns_domain.h"
#include "nimbo/resource_nimbo_dns_record.h"
#include "nimbokit/values.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::SchemaMap;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

using Attrs = std::map<std::string, Value>;

// A resource definition with its schema (implicit ID included) and object type.
struct Kind {
  // The members initialise in the order resource, schema, type, because that is how they are
  // declared below. schema reads the resource member rather than the moved-from r, and type is
  // built from the finished schema, so reordering the declarations would read members before they
  // exist.
  explicit Kind(tfsdk::schema::Resource r)
      : resource(std::move(r)),
        schema(tfsdk::schema::WithImplicitId(resource.Schema)),
        type(tfsdk::schema::ObjectType(schema)) {}
  tfsdk::schema::Resource resource;
  SchemaMap schema;
  Type type;

  Value Object(const Attrs& attrs) const { return Value::Object(type, attrs); }
  // Builds the planned object of a create: a computed attribute the configuration leaves out
  // becomes unknown, because its value comes with the apply. A Record configuration without ttl
  // thus plans an unknown ttl. An attribute present with a null value counts as set here and stays
  // null.
  Value Planned(const Attrs& config) const {
    Attrs planned = config;
    for (const auto& [name, s] : schema) {
      if (s.Computed && !planned.count(name)) {
        planned[name] = Value::Unknown(type.attributes().at(name));
      }
    }
    return Object(planned);
  }
  // A create has a null prior state. The arguments after it are the plan, with its unknowns, and
  // the configuration as written, so a callback can tell an unknown value from one the user left
  // out.
  ResourceData ForCreate(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Planned(config), Object(config));
  }
  // Input for the resource validators: no prior state, and the configuration also serves as the
  // plan. No computed attribute is filled in as unknown, so a validator sees an unknown value just
  // where a test puts one.
  ResourceData Config(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Object(config), Object(config));
  }
  // An object as it stands in state, for read and delete: prior and planned are equal and there is
  // no configuration. The ID is set afterwards because the state maps in these tests do not carry
  // one; a read that drops the object shows up as this ID turning empty.
  ResourceData Stored(const Attrs& state, const std::string& id) const {
    ResourceData d(schema, Object(state), Object(state), Value::Null(type));
    d.SetId(id);
    return d;
  }
  // An update from `prior` to `planned`, both with the ID.
  ResourceData ForUpdate(const Attrs& prior, const Attrs& planned, const std::string& id) const {
    Attrs p = prior, n = planned;
    p["id"] = n["id"] = Value::String(id);
    // The last argument is built from `planned`, the map without the ID, because a configuration
    // does not set one. Prior and plan differ just in what the test changed between its two maps.
    return ResourceData(schema, Object(p), Object(n), Object(planned));
  }
};

// Built on first use and not deleted, so the reference stays valid for the whole run and test
// tables can hold it. Record() and DataSource() work the same way.
const Kind& Domain() {
  static const Kind* k = new Kind(resourceNimboDNSDomain());
  return *k;
}
const Kind& Record() {
  static const Kind* k = new Kind(resourceNimboDNSRecord());
  return *k;
}
const Kind& DataSource() {
  static const Kind* k = new Kind(dataSourceNimboDNSDomain());
  return *k;
}

Value S(std::string s) {
  return Value::String(std::move(s));
}
Value I(int64_t n) {
  return Value::Int(n);
}

// Writes the set flags as letters with a space between them, in the fixed order R, O, C, N, V.
// Expected strings must keep that order: a required, validated attribute that forces replacement
// gives "R N V".
std::string Flags(const tfsdk::schema::Schema& s) {
  std::string flags;
  // The explicit bool on ValidateFunc gives the last pair the same type as the other four, which
  // the deduced initializer list needs.
  for (auto [on, letter] : {std::pair{s.Required, "R"},
                            {s.Optional, "O"},
                            {s.Computed, "C"},
                            {s.ForceNew, "N"},
                            {bool(s.ValidateFunc), "V"}}) {
    if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
  }
  return flags;
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, V validated.
TEST(DNSSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    const Kind& kind;
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {Domain(), "domain", V::kString, "R N V"},   {Domain(), "server_ip", V::kString, "R"},
      {Record(), "domain", V::kString, "R N"},     {Record(), "name", V::kString, "R"},
      {Record(), "type", V::kString, "R N V"},     {Record(), "data", V::kString, "R"},
      {Record(), "priority", V::kInt, "O"},        {Record(), "ttl", V::kInt, "O C V"},
      {DataSource(), "domain", V::kString, "R V"}, {DataSource(), "date_created", V::kString, "C"},
  };
  // The sizes make the table complete: an attribute added to a schema without a row below fails
  // here. They count resource.Schema, which lacks the implicit ID that Kind::schema has.
  EXPECT_EQ(Domain().resource.Schema.size(), 2u);
  EXPECT_EQ(Record().resource.Schema.size(), 6u);
  EXPECT_EQ(DataSource().resource.Schema.size(), 2u);
  for (const auto& row : rows) {
    const auto& schema = row.kind.resource.Schema;
    // Asserted rather than expected, because at() on the next lines would throw for a missing
    // name.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(Flags(schema.at(row.name)), row.flags) << row.name;
  }
  EXPECT_TRUE(Domain().resource.Importer);
  EXPECT_TRUE(Record().resource.Importer);
}

// An empty message means no error; comparing the text makes a failure print what the check
// objected to.
TEST(DNSSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboDNSDomain()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboDNSRecord()).message(), "");
}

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
    auto r = validateRecordType(c.value, "type");
    EXPECT_TRUE(r.Warnings.empty());
    // Has to stop the test on a mismatch, since Errors[0] is read next.
    ASSERT_EQ(r.Errors.size(), c.error.empty() ? 0u : 1u) << c.error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.Errors[0].message(), c.error);
    }
  }
}

// The resource validator sees type and priority together, which a validator of one attribute
// cannot. A priority of 0 counts as missing, just like one left out. An unknown type or priority
// passes, because refusing it would block a configuration whose value arrives later; create
// repeats the check for that reason.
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
    auto errors = Record().resource.ValidateResource(Record().Config(c.config));
    EXPECT_EQ(errors.empty() ? "" : errors[0].Message, c.message);
    if (!errors.empty()) {
      EXPECT_EQ(errors[0].Attribute, "priority");
    }
  }
  // The TTL check belongs to the attribute itself, so it is called directly, without a resource
  // around it.
  const auto& ttl = Record().resource.Schema.at("ttl").ValidateFunc;
  EXPECT_TRUE(ttl(I(1), "ttl").Errors.empty());
  EXPECT_TRUE(ttl(I(86400), "ttl").Errors.empty());
  // A negative TTL is the service's to refuse; 0 would let it choose.
  EXPECT_TRUE(ttl(I(-300), "ttl").Errors.empty());
  auto r = ttl(I(0), "ttl");
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].message(),
            "\"ttl\" must not be 0: the service then chooses a TTL of its own; leave it out for "
            "that");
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
        Domain().Config({{"domain", S("z.example")}, {"server_ip", S(c.ip)}}));
    ASSERT_EQ(errors.size(), c.ok ? 0u : 1u) << c.ip;
    if (!c.ok) {
      EXPECT_EQ(errors[0].Attribute, "server_ip");
      EXPECT_EQ(errors[0].Message, "The supplied IP address is invalid : " + c.ip);
    }
  }
  // An address known only after apply cannot be judged yet and must pass. Create checks it again
  // once it has a value.
  EXPECT_TRUE(Domain()
                  .resource
                  .ValidateResource(Domain().Config(
                      {{"domain", S("z.example")}, {"server_ip", Value::Unknown(Type::String())}}))
                  .empty());
}

TEST(DNSDefaultRecord, FirstARecordWithEmptyName) {
  using R = nimbokit::DNSRecord;
  // Record 1 has the empty name but the wrong type, and record 2 has the type but a name. Records
  // 3 and 4 both qualify, so getting 3 shows that listing order decides. With just the first two
  // there is no default and the result is null.
  const std::vector<R> records = {{1, "AAAA", "", "2001:db8::1", 0, 300},
                                  {2, "A", "www", "192.0.2.2", 0, 300},
                                  {3, "A", "", "192.0.2.3", 0, 300},
                                  {4, "A", "", "192.0.2.4", 0, 300}};
  ASSERT_NE(defaultRecord(records), nullptr);
  EXPECT_EQ(defaultRecord(records)->RecordID, 3);
  EXPECT_EQ(defaultRecord({records[0], records[1]}), nullptr);
  EXPECT_EQ(defaultRecord({{5, "a", "", "192.0.2.5", 0, 0}}), nullptr);  // the type is exact
}

// ok says that a colon was found, valid that both halves can be used: a domain that is not empty
// and a record ID made of digits. "a:b.example:7" gives "a:b.example" and "7". With ok but not
// valid the halves are still filled in, and a read turns that into an import error; without a
// colon the text is taken as a bare record ID.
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
  // The configuration is the prior state without the ID, with ttl null as if left out and with new
  // data. The changed data matters: it makes this a real update, in which a computed attribute
  // could otherwise become unknown.
  Attrs config = prior;
  config.erase("id");
  config["ttl"] = Value::Null(Type::Number());
  config["data"] = S("192.0.2.2");
  auto planned =
      tfsdk::schema::PlanChange(k.schema, k.Object(prior), k.Object(config), &k.resource);
  ASSERT_TRUE(planned.ok()) << planned.error().message();
  EXPECT_EQ(planned->planned.Get("ttl"), I(300));
  EXPECT_EQ(planned->planned.Get("data"), S("192.0.2.2"));
  // Changing data is done in place; a replacement here would destroy and recreate the record.
  EXPECT_TRUE(planned->requires_replace.empty());
}

// Each test gets a fresh server and a client that points at it, so the received requests and the
// replies set in one test do not reach another. Callbacks run through Run, and tests then look at
// the returned error, the ID and values in ResourceData, and the requests the server recorded.
class DNSCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = nimbokit::NewClient(nullptr, "KEY");
    ASSERT_TRUE(api->SetBaseURL(server_.url()).ok());
    // A zero limit keeps the client from spacing out requests, which would slow down tests that
    // send many.
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    meta_ = tfsdk::schema::Meta::Of(shared);
    // Just the two listings get a body by default. Tests that post to a create, update or delete
    // path without setting a reply rely on the server answering with success. A later SetReply for
    // the same path replaces the earlier one.
    server_.SetReply("/v1/dns/list", {200, kZones});
    server_.SetReply("/v1/dns/records", {200, kRecords});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    // The query is a separate field of a received request and is not part of these strings, so
    // tests that care about the zone asked for compare it themselves.
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The body of the latest request of any kind. After a callback that ends with a read this is the
  // empty body of a GET, so tests of a create or update pick the request by index instead.
  std::string LastBody() const { return server_.last().body; }

  // The returned error converts to true when the callback failed, so ASSERT_FALSE(Run(...)) means
  // success.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  // z.example comes second, so a lookup that took the first zone would return the wrong date.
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

  // Declared before meta_, so it is destroyed after it and outlives the client that meta_ keeps
  // alive.
  FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

// The address may have been unknown during validation, so create has to check it before sending
// anything. A failed create leaves the ID empty, and nothing is kept in state.
TEST_F(DNSCallbacks, DomainCreateChecksTheAddressFirst) {
  ResourceData d =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("web.z.example")}});
  tfsdk::Error err = Run(Domain().resource.Create, d);
  EXPECT_EQ(err.message(), "The supplied IP address is invalid : web.z.example");
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(d.Id(), "");
}

TEST_F(DNSCallbacks, DomainCreateThenRead) {
  ResourceData d =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("2001:db8::1")}});
  ASSERT_FALSE(Run(Domain().resource.Create, d));
  // Create ends with a read: the zone listing confirms that the zone exists, and the record
  // listing supplies the address of the default record.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/dns/create_domain", "GET /v1/dns/list",
                                               "GET /v1/dns/records"}));
  // The body is form-encoded with its fields sorted by name, and each colon of the address becomes
  // %3A. The service's field is serverip, without the underscore of the attribute.
  EXPECT_EQ(server_.received()[0].body, "domain=z.example&serverip=2001%3Adb8%3A%3A1");
  EXPECT_EQ(d.Id(), "z.example");
  EXPECT_EQ(d.GetString("server_ip"), "192.0.2.12");  // what the service lists

  server_.SetReply("/v1/dns/create_domain", {400, "Domain already exists"});
  ResourceData again =
      Domain().ForCreate({{"domain", S("z.example")}, {"server_ip", S("192.0.2.1")}});
  EXPECT_EQ(Run(Domain().resource.Create, again).message(),
            "Error while creating DNS domain : Domain already exists");
  EXPECT_EQ(again.Id(), "");
}

// A read reports a missing object by clearing the ID without an error, and a failure by returning
// an error and keeping the ID. The same "Invalid domain" reply means different things: from the
// record listing it says the zone is gone, from the zone listing it is a plain failure. The row
// with a trailing full stop shows that the reply need not equal that text exactly.
TEST_F(DNSCallbacks, DomainReadDropsWhatIsGone) {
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
    // Both replies are set again for each case, since one set by the case before would otherwise
    // still be in force.
    server_.SetReply("/v1/dns/list", {200, kZones});
    server_.SetReply("/v1/dns/records", {200, kRecords});
    if (!c.path.empty()) server_.SetReply(c.path, c.reply);
    // Nothing but the ID is stored, so the attributes checked below must have been written by the
    // read, which works from the ID.
    ResourceData d = Domain().Stored({}, c.id);
    EXPECT_EQ(Run(Domain().resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
    if (c.id_after.empty() || !c.message.empty()) continue;
    EXPECT_EQ(d.GetString("domain"), "z.example") << c.name;
    EXPECT_EQ(d.GetString("server_ip"), "192.0.2.12") << c.name;
  }
}

TEST_F(DNSCallbacks, DomainUpdateRepointsTheFirstDefaultRecord) {
  ResourceData d =
      Domain().ForUpdate({{"domain", S("z.example")}, {"server_ip", S("192.0.2.12")}},
                         {{"domain", S("z.example")}, {"server_ip", S("192.0.2.99")}}, "z.example");
  ASSERT_FALSE(Run(Domain().resource.Update, d));
  // The first listing finds the default record, the update changes it by its ID, and the last two
  // requests are the closing read. Record 13 is also an A record with an empty name and stays as
  // it is.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/update_record",
                                               "GET /v1/dns/list", "GET /v1/dns/records"}));
  // The listed record, its name (empty: not sent), TTL and priority kept.
  EXPECT_EQ(server_.received()[1].body, "RECORDID=12&data=192.0.2.99&domain=z.example&ttl=120");

  server_.SetReply("/v1/dns/update_record", {400, "Invalid data"});
  // The maps leave out domain, so the z.example in the message can come only from the ID.
  ResourceData failing = Domain().ForUpdate({{"server_ip", S("192.0.2.12")}},
                                            {{"server_ip", S("192.0.2.98")}}, "z.example");
  EXPECT_EQ(Run(Domain().resource.Update, failing).message(),
            "Error updating the default DNS record for DNS domain z.example : Invalid data");
}

TEST_F(DNSCallbacks, DomainUpdateOfAGoneZoneOrDefaultRecordClearsTheID) {
  // A refused zone and an empty listing both leave nothing to repoint. Update then clears the ID
  // and succeeds, so the next plan can create the domain again.
  for (Reply records : {Reply{400, "Invalid domain"}, Reply{200, "[]"}}) {
    server_.SetReply("/v1/dns/records", records);
    ResourceData d = Domain().ForUpdate({{"server_ip", S("192.0.2.12")}},
                                        {{"server_ip", S("192.0.2.99")}}, "z.example");
    EXPECT_FALSE(Run(Domain().resource.Update, d)) << records.body;
    EXPECT_EQ(d.Id(), "") << records.body;
  }
  // Calls covers both rounds of the loop, so one check at the end is enough to show that no update
  // was sent.
  for (const auto& call : Calls()) EXPECT_NE(call, "POST /v1/dns/update_record");
}

TEST_F(DNSCallbacks, DomainDelete) {
  ResourceData d = Domain().Stored({{"domain", S("z.example")}}, "z.example");
  ASSERT_FALSE(Run(Domain().resource.Delete, d));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/dns/delete_domain"}));
  EXPECT_EQ(LastBody(), "domain=z.example");
  // On delete, "Invalid domain" is reported as an error, unlike on read. The same object is used
  // again, as its ID is still needed for the message.
  server_.SetReply("/v1/dns/delete_domain", {400, "Invalid domain"});
  EXPECT_EQ(Run(Domain().resource.Delete, d).message(),
            "Error destroying DNS domain z.example: Invalid domain");
}

// Leaves priority and TTL at their defaults; the cases below differ in ID, type, name and data
// alone.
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
  // Record 14 has the type, name and data of the wanted one, so a search by content would pick it.
  // `wanted` has ID 0 because the ID is not known until the service has assigned one.
  const Records before = {Rec(12, "A", "", "192.0.2.12"), Rec(14, "TXT", "t", "same")};
  const nimbokit::DNSRecord wanted = Rec(0, "TXT", "t", "same");
  auto with = [&](Records more) {
    Records all = before;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The cases narrow the listing in steps. Records with an ID from before and those of another
  // type drop out, and one listed twice counts once. A single record left is taken even if its
  // name or data differ, since the service may store another form. Among several, the one equal in
  // name and data wins, then the single one with the wanted name. If neither settles it, as with
  // 16 and 17 both named "t" and neither equal, no record is returned and both become candidates.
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
    // A null record is compared as 0, the mark for "none" in the table.
    EXPECT_EQ(found.record ? found.record->RecordID : 0, c.id) << c.name;
    if (c.id != 0) continue;
    std::vector<int64_t> ids;
    for (const auto* r : found.candidates) ids.push_back(r->RecordID);
    EXPECT_EQ(ids, c.candidates) << c.name;
  }
}

// The zone is listed before and after the create; a listing that shows no
// new record (here the same one both times, equal records included) fails
// the create without adopting a record that was there before.
TEST_F(DNSCallbacks, RecordCreateNeverAdoptsARecordThatExisted) {
  // This configuration equals records 14 and 15 of the default listing, the two a search by
  // content would adopt.
  const Attrs config = {
      {"domain", S("z.example")}, {"type", S("TXT")}, {"name", S("t")}, {"data", S("same")}};
  ResourceData d = Record().ForCreate(config);
  tfsdk::Error err = Run(Record().resource.Create, d);
  EXPECT_EQ(err.message(),
            "Error creating DNS record : no new TXT record is listed in DNS domain z.example after "
            "the create; the record may exist there without being managed by Terraform");
  EXPECT_EQ(d.Id(), "");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/create_record",
                                               "GET /v1/dns/records"}));
  EXPECT_EQ(LastBody(), "");
  const auto received = server_.received();
  // Create sends priority and ttl as 0 when they are not set, and a ttl of 0 lets the service
  // choose. Update differs: it leaves such fields out of the body.
  EXPECT_EQ(received[1].body, "data=same&domain=z.example&name=t&priority=0&ttl=0&type=TXT");
  EXPECT_EQ(received[0].query, "domain=z.example");
  EXPECT_EQ(received[2].query, "domain=z.example");
}

// A record found new in the listing after the create, then missing from the
// listing its read gets, keeps its ID and the planned values: it exists at
// the service, and dropping it would leave it there unmanaged.
TEST_F(DNSCallbacks, RecordCreateKeepsARecordThatDropsOutOfTheNextListing) {
  const std::string created =
      R"([{"RECORDID": 21, "type": "TXT", "name": "t", "data": "new", "priority": 0, "ttl": 300}])";
  // The three listings take these replies in order: empty before the create, record 21 after it,
  // and empty again for the read. The ID can therefore come only from the second one.
  server_.QueueReplies("/v1/dns/records", {{200, "[]"}, {200, created}, {200, "[]"}});
  ResourceData d = Record().ForCreate(
      {{"domain", S("z.example")}, {"type", S("TXT")}, {"name", S("t")}, {"data", S("new")}});
  ASSERT_FALSE(Run(Record().resource.Create, d));
  EXPECT_EQ(d.Id(), "21");
  EXPECT_EQ(d.GetString("data"), "new");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GET /v1/dns/records", "POST /v1/dns/create_record",
                                               "GET /v1/dns/records", "GET /v1/dns/records"}));
}

TEST_F(DNSCallbacks, RecordCreateFailures) {
  const Attrs a = {
      {"domain", S("z.example")}, {"type", S("A")}, {"name", S("w")}, {"data", S("192.0.2.1")}};
  // MX or SRV without a priority: nothing is sent.
  for (const char* type : {"MX", "SRV"}) {
    Attrs config = a;
    config["type"] = S(type);
    // A priority of 0 is treated as missing at create as well, before the zone is listed.
    config["priority"] = I(0);
    ResourceData d = Record().ForCreate(config);
    EXPECT_EQ(Run(Record().resource.Create, d).message(),
              std::string("Priorty is required for use of record type : ") + type);
  }
  EXPECT_TRUE(server_.received().empty());

  server_.SetReply("/v1/dns/create_record", {400, "Invalid domain"});
  ResourceData refused = Record().ForCreate(a);
  EXPECT_EQ(Run(Record().resource.Create, refused).message(),
            "Error creating DNS record : Invalid domain");
  // The create would succeed again from here on, so the listing is the one step left that can
  // fail.
  server_.SetReply("/v1/dns/create_record", {200, ""});
  server_.SetReply("/v1/dns/records", {500, "later"});
  ResourceData unlisted = Record().ForCreate(a);
  const size_t before = server_.received().size();
  EXPECT_EQ(Run(Record().resource.Create, unlisted).message(), "Error getting DNS records : later");
  EXPECT_EQ(unlisted.Id(), "");
  // The zone could not be listed before the create: nothing was created.
  EXPECT_EQ(server_.received().size(), before + 1);
}

// Just the domain and the ID are stored, so the other values come from the listing. The domain is
// not written back, since the listing does not contain it and the stored one stays valid.
TEST_F(DNSCallbacks, RecordReadWritesWhatIsListed) {
  ResourceData d = Record().Stored({{"domain", S("z.example")}}, "11");
  ASSERT_FALSE(Run(Record().resource.Read, d));
  EXPECT_EQ(server_.last().query, "domain=z.example");
  EXPECT_EQ(d.Id(), "11");
  EXPECT_EQ(d.GetString("type"), "MX");
  EXPECT_EQ(d.GetString("name"), "");
  EXPECT_EQ(d.GetString("data"), "mx.z.example");
  EXPECT_EQ(d.GetInt("priority"), 10);
  EXPECT_EQ(d.GetInt("ttl"), 600);
  EXPECT_EQ(d.written().count("domain"), 0u);
}

// An import arrives as an ID with no stored domain. With "z.example:13" the read splits the ID,
// writes the domain and shortens the ID to 13. When record 99 is missing, the ID is cleared
// although the domain was written. "Invalid domain" drops the record when the zone is known from
// state, but stays an error for a bare ID, where it says nothing about the record.
TEST_F(DNSCallbacks, RecordReadOutcomes) {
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
    if (!c.domain.empty()) state["domain"] = S(c.domain);
    ResourceData d = Record().Stored(state, c.id);
    EXPECT_EQ(Run(Record().resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
    EXPECT_EQ(server_.last().query, c.query) << c.name;
    // An empty domain_after asks whether the read wrote the attribute at all, because a stored
    // domain would still be returned by GetString.
    if (c.domain_after.empty()) {
      EXPECT_EQ(d.written().count("domain"), 0u) << c.name;
    } else {
      EXPECT_EQ(d.GetString("domain"), c.domain_after) << c.name;
    }
  }
  ResourceData imported = Record().Stored({}, "z.example:13");
  server_.SetReply("/v1/dns/records", {200, kRecords});
  ASSERT_FALSE(Run(Record().resource.Read, imported));
  EXPECT_EQ(imported.GetString("data"), "192.0.2.13");

  const size_t before = server_.received().size();
  // Each ID has a colon but one half that cannot be used. The unchanged request count shows that
  // it is refused before the service is asked.
  for (const char* id : {":13", "z.example:", "z.example:1x"}) {
    ResourceData bad = Record().Stored({}, id);
    EXPECT_EQ(Run(Record().resource.Read, bad).message(),
              std::string("Error importing DNS record: the ID \"") + id +
                  "\" is not of the form DOMAIN:RECORD_ID");
  }
  EXPECT_EQ(server_.received().size(), before);
}

TEST_F(DNSCallbacks, RecordUpdateSendsWhatCanChange) {
  const Attrs prior = {{"domain", S("z.example")},  {"type", S("MX")},   {"name", S("")},
                       {"data", S("mx.z.example")}, {"priority", I(10)}, {"ttl", I(600)}};
  Attrs planned = prior;
  planned["data"] = S("mx2.z.example");
  planned["ttl"] = I(60);
  ResourceData d = Record().ForUpdate(prior, planned, "11");
  ASSERT_FALSE(Run(Record().resource.Update, d));
  // The record ID is already in state, so no listing comes before the update; the one after it is
  // the closing read. The body leaves out the type, which cannot change in place, and the name,
  // which is empty.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/dns/update_record", "GET /v1/dns/records"}));
  EXPECT_EQ(server_.received()[0].body,
            "RECORDID=11&data=mx2.z.example&domain=z.example&priority=10&ttl=60");

  server_.SetReply("/v1/dns/update_record", {400, "Invalid RECORDID"});
  ResourceData refused = Record().ForUpdate(prior, planned, "11");
  EXPECT_EQ(Run(Record().resource.Update, refused).message(),
            "Error updating DNS record 11 : Invalid RECORDID");

  const size_t before = server_.received().size();
  // The whole ID must parse as a number: "12x" is refused rather than read as 12, and the 20-digit
  // one does not fit in 64 bits.
  for (const char* id : {"abc", "", "12x", "99999999999999999999"}) {
    ResourceData bad = Record().ForUpdate(prior, planned, id);
    EXPECT_EQ(Run(Record().resource.Update, bad).message(),
              std::string("Error retreiving DNS record ID : ") + id);
  }
  EXPECT_EQ(server_.received().size(), before);
}

// The service keeps a record's old name, data or priority when the update
// leaves them out, so emptying one fails before any request.
TEST_F(DNSCallbacks, RecordUpdateRefusesWhatCannotBeDoneInPlace) {
  const Attrs prior = {{"domain", S("z.example")},  {"type", S("MX")},   {"name", S("m")},
                       {"data", S("mx.z.example")}, {"priority", I(10)}, {"ttl", I(600)}};
  struct Case {
    std::string attribute;
    Value to;
  } cases[] = {
      {"name", S("")},
      {"data", S("")},
      {"priority", I(0)},
      {"priority", Value::Null(Type::Number())},
  };
  // Each case empties one attribute that had a value before. A null priority and a priority of 0
  // are both left out of an update, so both are refused.
  for (const auto& c : cases) {
    Attrs planned = prior;
    planned[c.attribute] = c.to;
    ResourceData d = Record().ForUpdate(prior, planned, "11");
    EXPECT_EQ(Run(Record().resource.Update, d).message(),
              "Error updating DNS record 11 : `" + c.attribute +
                  "` cannot be emptied in place, the service would keep the old " + c.attribute +
                  "; replace the record instead (terraform apply -replace)");
  }
  EXPECT_TRUE(server_.received().empty());
  // What was empty before may stay empty.
  Attrs apex = prior;
  // The name is empty on both sides, so nothing is being emptied and the update goes through
  // without a name field. Its request is the first one received, as the refused updates above sent
  // none.
  apex["name"] = S("");
  Attrs planned = apex;
  planned["data"] = S("mx2.z.example");
  ResourceData d = Record().ForUpdate(apex, planned, "11");
  EXPECT_FALSE(Run(Record().resource.Update, d));
  EXPECT_EQ(server_.received()[0].body,
            "RECORDID=11&data=mx2.z.example&domain=z.example&priority=10&ttl=600");
}

TEST_F(DNSCallbacks, RecordDelete) {
  // The leading zeros show that delete sends the stored ID as text; passing it through a number
  // would turn it into 11.
  ResourceData d = Record().Stored({{"domain", S("z.example")}}, "0011");
  ASSERT_FALSE(Run(Record().resource.Delete, d));
  EXPECT_EQ(LastBody(), "RECORDID=0011&domain=z.example");
  server_.SetReply("/v1/dns/delete_record", {400, "Invalid RECORDID"});
  EXPECT_EQ(Run(Record().resource.Delete, d).message(),
            "Error deleting dns record 0011 : Invalid RECORDID");
}

// Neither another case nor a part of a name matches. Two zones with the same name are an error
// rather than a choice of the first, and an empty listing gives the same message as a name that is
// not in it.
TEST_F(DNSCallbacks, DataSourceMatchesTheNameExactly) {
  struct Case {
    std::string domain;
    Reply zones;
    std::string message;  // "" = found
    std::string date;
  } cases[] = {
      {"z.example", {200, kZones}, "", "2024-02-02 00:00:00"},
      {"other.example", {200, kZones}, "", "2024-01-01 00:00:00"},
      {"Z.example", {200, kZones}, "no results were found", ""},
      {"example", {200, kZones}, "no results were found", ""},
      {"z.example", {200, "[]"}, "no results were found", ""},
      {"z.example",
       {200, R"([{"domain": "z.example", "date_created": "1"}, {"domain": "z.example"}])"},
       "your search returned too many results. Please refine your search to be more specific",
       ""},
      {"z.example", {403, "Invalid API key"}, "error getting dns domains: Invalid API key", ""},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/dns/list", c.zones);
    const Attrs config = {{"domain", S(c.domain)}};
    ResourceData d(DataSource().schema, Value::Null(DataSource().type), DataSource().Object(config),
                   DataSource().Object(config));
    EXPECT_EQ(Run(DataSource().resource.Read, d).message(), c.message) << c.domain;
    if (!c.message.empty()) continue;
    // The ID of the data source is the domain name itself.
    EXPECT_EQ(d.Id(), c.domain);
    EXPECT_EQ(d.GetString("date_created"), c.date);
  }
}

}  // namespace
}  // namespace nimbo
