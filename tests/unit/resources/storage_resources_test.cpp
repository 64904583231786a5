// The nimbo_block_storage, nimbo_network and nimbo_reserved_ip resources'
// callbacks against a local server: schemas and plan rules, what create,
// read, update and delete send and in which order, their messages, partial
// state, and the reserved IP type and CIDR block rules.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_api.h"
#include "nimbo/config.h"
#include "nimbo/resource_nimbo_block_storage.h"
#include "nimbo/resource_nimbo_network.h"
#include "nimbo/resource_nimbo_reserved_ip.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/plan.h"
#include "tfsdk/schema/resource_data.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::Resource;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

using Attrs = std::map<std::string, Value>;

// One resource type's schema with its implicit ID, and objects of its type.
class Kind {
 public:
  // The member initialisers build on one another: the schema is derived from the stored resource
  // and the object type from that schema. The implicit ID is therefore part of schema and type but
  // not of resource.Schema.
  explicit Kind(Resource r)
      : resource(std::move(r)),
        schema(tfsdk::schema::WithImplicitId(resource.Schema)),
        type(tfsdk::schema::ObjectType(schema)) {}

  // Attributes left out of attrs are not errors here: the tests pass partial maps, down to an
  // empty one, and rely on the rest reading as unset.
  Value Object(const Attrs& attrs) const { return Value::Object(type, attrs); }

  // What the host plans for a new object: the configuration, with every
  // computed attribute it leaves out unknown.
  ResourceData ForCreate(const Attrs& config) const {
    // Starting from a copy keeps the configuration itself unchanged, because both versions are
    // handed on. For a reserved IP configured with region_id and ip_type, the planned copy gains
    // unknown subnet and subnet_size, while label and attached_id stay unset.
    Attrs planned = config;
    for (const auto& [name, s] : schema) {
      // The count test matters for attributes that are both optional and computed. A network's
      // cidr_block keeps its written text when configured and becomes unknown when left out, and
      // the create callback has to handle both.
      if (s.Computed && !planned.count(name)) {
        planned[name] = Value::Unknown(type.attributes().at(name));
      }
    }
    // The null prior value is what makes this a creation: there is no earlier state and no ID yet,
    // so a test can tell from Id() whether the callback set one.
    return ResourceData(schema, Value::Null(type), Object(planned), Object(config));
  }
  // Prior and planned values are the same object, so nothing appears changed, and the
  // configuration is null. This is the shape the tests use for reads and deletes. With an empty
  // state, whatever a test finds afterwards must have come from the callback.
  ResourceData Stored(const Attrs& state, const std::string& id) const {
    ResourceData d(schema, Object(state), Object(state), Value::Null(type));
    // The ID is set separately because the attribute maps passed in do not carry it.
    d.SetId(id);
    return d;
  }
  // The new state serves as both plan and configuration. Unlike ForCreate, nothing is filled in as
  // unknown, so an attribute missing from new_state is simply unset; the update tests use that to
  // express a removed attached_id.
  ResourceData ForUpdate(const Attrs& old_state, const Attrs& new_state,
                         const std::string& id) const {
    ResourceData d(schema, Object(old_state), Object(new_state), Object(new_state));
    d.SetId(id);
    return d;
  }

  // The declaration order of these three members must stay as it is: C++ initialises members in
  // this order, and schema reads resource while type reads schema.
  const Resource resource;
  const tfsdk::schema::SchemaMap schema;
  const Type type;
};

// The object is built on first use and deliberately not deleted, so no destructor runs at exit.
// Repeated calls return the same address, which a test below depends on when it compares a case's
// kind with &Volume().
const Kind& Volume() {
  static const Kind* kind = new Kind(resourceNimboBlockStorage());
  return *kind;
}
const Kind& Network() {
  static const Kind* kind = new Kind(resourceNimboNetwork());
  return *kind;
}
const Kind& Reserved() {
  static const Kind* kind = new Kind(resourceNimboReservedIP());
  return *kind;
}

Value S(const char* text) {
  return Value::String(text);
}

// Letters come out in the fixed order R, O, C, N, X with single spaces between them, so an
// optional, computed, replacing attribute gives "O C N". Strings in the tables must follow that
// order to match.
std::string Flags(const tfsdk::schema::Schema& s) {
  std::string flags;
  for (auto [on, letter] : {std::pair{s.Required, "R"},
                            {s.Optional, "O"},
                            {s.Computed, "C"},
                            {s.ForceNew, "N"},
                            {s.Sensitive, "X"}}) {
    // The separator is added only when a letter is already present, so the result has no leading
    // space and is empty when no flag is set.
    if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
  }
  return flags;
}

// Every attribute with its kind and flags (R required, O optional, C
// computed, N forces replacement, X sensitive), and a description for each.
TEST(StorageSchemas, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  // Note that region_id is a string for networks but an integer for the other two, and that
  // attached_id lacks N: volumes and reserved IPs can be moved between servers in place, while a
  // change of region replaces them.
  const std::pair<const Kind*, std::vector<Row>> kinds[] = {
      {&Volume(),
       {{"size_gb", V::kInt, "R"},
        {"region_id", V::kInt, "R N"},
        {"date_created", V::kString, "C"},
        {"cost_per_month", V::kString, "C"},
        {"status", V::kString, "C"},
        {"attached_id", V::kString, "O"},
        {"label", V::kString, "O"}}},
      {&Network(),
       {{"region_id", V::kString, "R N"},
        {"description", V::kString, "O N"},
        {"cidr_block", V::kString, "O C N"},
        {"date_created", V::kString, "C"}}},
      {&Reserved(),
       {{"region_id", V::kInt, "R N"},
        {"ip_type", V::kString, "R N"},
        {"label", V::kString, "O N"},
        {"attached_id", V::kString, "O"},
        {"subnet", V::kString, "C"},
        {"subnet_size", V::kInt, "C"}}},
  };
  for (const auto& [kind, rows] : kinds) {
    // This is the schema as the resource declares it, not Kind::schema, which would also hold the
    // implicit ID and throw off the size comparison.
    const auto& schema = kind->resource.Schema;
    // Comparing sizes makes the table exhaustive: together with the lookups below, an attribute
    // added to a resource fails here until it is given a row.
    EXPECT_EQ(schema.size(), rows.size());
    EXPECT_FALSE(kind->resource.Description.empty());
    EXPECT_TRUE(kind->resource.Importer);
    for (const auto& row : rows) {
      // The assertion must stop the test, because at() on the next line throws for a missing name.
      ASSERT_EQ(schema.count(row.name), 1u) << row.name;
      const auto& s = schema.at(row.name);
      EXPECT_EQ(s.Type, row.type) << row.name;
      EXPECT_EQ(Flags(s), row.flags) << row.name;
      EXPECT_FALSE(s.Description.empty()) << row.name;
    }
  }
  // A network has nothing to change in place.
  EXPECT_FALSE(Network().resource.Update);
}

TEST(StorageSchemas, UpdateRulesAreWellFormed) {
  // Comparing the message with an empty string, rather than testing for an error, prints the
  // broken rule when the check fails.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboBlockStorage()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboNetwork()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboReservedIP()).message(), "");
}

TEST(StorageSchemas, AResizePlansTheCostUnknownAndNothingElse) {
  // The stored object has known values for the computed attributes and no attached_id, so an
  // unknown in the plan can only come from planning, and the attach case is a change from unset to
  // "900".
  const Attrs stored = {{"id", S("7")},
                        {"size_gb", Value::Int(10)},
                        {"region_id", Value::Int(9)},
                        {"label", S("a")},
                        {"date_created", S("2024-01-01 00:00:00")},
                        {"cost_per_month", S("1")},
                        {"status", S("active")}};
  struct Case {
    std::string name;
    Attrs config;
    // Names of the attributes that must be unknown in the plan. The comparison is exact, so a
    // computed attribute that needlessly turns unknown, such as status after a label change, fails
    // as well.
    std::set<std::string> unknown;
  } cases[] = {
      {"resize",
       {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"label", S("a")}},
       {"cost_per_month"}},
      {"label", {{"size_gb", Value::Int(10)}, {"region_id", Value::Int(9)}, {"label", S("b")}}, {}},
      {"attach",
       {{"size_gb", Value::Int(10)},
        {"region_id", Value::Int(9)},
        {"label", S("a")},
        {"attached_id", S("900")}},
       {}},
  };
  for (const auto& c : cases) {
    // The configurations leave out date_created, cost_per_month and status, as a user would. Going
    // from 10 to 20 GB must make the cost unknown, since the stored "1" belongs to the old size,
    // while the label and attach cases must keep that stored cost.
    auto plan = tfsdk::schema::PlanChange(Volume().schema, Volume().Object(stored),
                                          Volume().Object(c.config), &Volume().resource);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
    // No case changes region_id, the attribute that forces replacement, so all three changes must
    // be planned in place.
    EXPECT_TRUE(plan->requires_replace.empty()) << c.name;
    std::set<std::string> unknown;
    for (const auto& [name, v] : plan->planned.Attributes()) {
      if (!v.IsKnown()) unknown.insert(name);
    }
    EXPECT_EQ(unknown, c.unknown) << c.name;
  }
}

TEST(ReservedIPType, OnlyV4AndV6) {
  // The comparison is exact: upper case, a longer spelling, a trailing space and the empty string
  // are all refused. The message repeats the value as given, so "v4 " shows its trailing space.
  struct Case {
    std::string value;
    std::string error;  // "" = accepted
  } cases[] = {
      {"v4", ""},
      {"v6", ""},
      {"V4", "\"ip_type\" must be either 'v4' or 'v6', got: V4"},
      {"ipv4", "\"ip_type\" must be either 'v4' or 'v6', got: ipv4"},
      {"v4 ", "\"ip_type\" must be either 'v4' or 'v6', got: v4 "},
      {"", "\"ip_type\" must be either 'v4' or 'v6', got: "},
  };
  for (const auto& c : cases) {
    // The validator is called directly, so these cases test the rule itself; the last check in
    // this test confirms that the schema has a validator attached to ip_type.
    auto result = validateNimboReservedIPType(Value::String(c.value), "ip_type");
    EXPECT_TRUE(result.Warnings.empty()) << c.value;
    if (c.error.empty()) {
      EXPECT_TRUE(result.Errors.empty()) << c.value;
    } else {
      ASSERT_EQ(result.Errors.size(), 1u) << c.value;
      EXPECT_EQ(result.Errors[0].message(), c.error);
    }
  }
  // The name is written as a quoted string.
  auto odd = validateNimboReservedIPType(Value::String("x"), "a\"b\\c");
  // In the quoted name the double quote and the backslash are escaped: a"b\c is printed as
  // "a\"b\\c". The rejected value, by contrast, is printed bare.
  ASSERT_EQ(odd.Errors.size(), 1u);
  EXPECT_EQ(odd.Errors[0].message(), "\"a\\\"b\\\\c\" must be either 'v4' or 'v6', got: x");
  EXPECT_TRUE(Reserved().schema.at("ip_type").ValidateFunc != nullptr);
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
  // The failure message calls AsString only for a value that is known and not null, since null and
  // unknown inputs have no text to show.
  for (const auto& c : cases) {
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
    // The rule runs on the whole resource rather than through an attribute's ValidateFunc, so it
    // has to name the attribute itself; that is why Attribute is checked as well as the text.
    auto errors = Network().resource.ValidateResource(d);
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.message;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.message;
      EXPECT_EQ(errors[0].Attribute, "cidr_block");
      EXPECT_EQ(errors[0].Message, c.message);
    }
  }
}

// Volume 7 is deliberately second, so code that took the first entry instead of matching the ID
// would pick up volume 8. The two also differ in attachment: 7 is attached to 900 and 8 to
// nothing, which decides whether a delete or a move sends a detach. SUBID is a number here but a
// string in the create reply.
const char* kVolumes = R"([
  {"SUBID": 8, "size_gb": 50, "DCID": 1, "attached_to_SUBID": null, "label": "other"},
  {"SUBID": 7, "date_created": "2024-01-01 00:00:00", "cost_per_month": "2.00",
   "status": "active", "size_gb": 20, "DCID": 9, "attached_to_SUBID": 900, "label": "db"}])";

// Reservations are listed as an object keyed by ID, not as an array, and their numbers arrive
// partly as strings: DCID "9" must end up as the integer region_id 9.
const char* kReserved = R"({"5": {"SUBID": "5", "DCID": "9", "ip_type": "v6",
  "subnet": "2001:db8:5:1::", "subnet_size": 64, "label": "six", "attached_SUBID": "900"}})";

// The service reports the block in two parts, the network address and the prefix length, which the
// read joins into cidr_block.
const char* kNetworks = R"({"net3": {"NETWORKID": "net3", "DCID": "9", "description": "lan",
  "v4_subnet": "10.1.2.0", "v4_subnet_mask": 24, "date_created": "2024-01-01 00:00:00"}})";

// Runs the callbacks against a scripted HTTP server and inspects both the requests it received and
// the resulting ResourceData. server_ and meta_ belong together: meta_ holds a client aimed at
// that server's URL, so they are replaced together by Reset. Loops over cases call Reset first
// when they compare requests, because the record of received requests accumulates and scripted
// failures persist.
class StorageCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh server with the usual replies, and a client of it.
  void Reset() {
    // The server has to exist before the client is configured, since its URL becomes the client's
    // base URL. Assigning also destroys the previous server along with its recorded requests.
    server_ = std::make_unique<FakeAPI>();
    auto api = nimbokit::NewClient(nullptr, "KEY");
    ASSERT_TRUE(api->SetBaseURL(server_->url()).ok());
    // A zero interval keeps the client from pausing between requests, so the many cases run
    // without delay.
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    // The callbacks receive the client through this opaque handle, in the same way as they would
    // from the host.
    meta_ = tfsdk::schema::Meta::Of(shared);
    // The create replies and the listings agree on their IDs ("7", "5" and "net3"), so the read
    // that follows a create finds its object. Paths not scripted here, such as attach, detach and
    // resize, rely on FakeAPI's default answer, which the tests count on being a success.
    server_->SetReply("/v1/block/create", {200, R"({"SUBID": "7"})"});
    server_->SetReply("/v1/block/list", {200, kVolumes});
    server_->SetReply("/v1/reservedip/create", {200, R"({"SUBID": "5"})"});
    server_->SetReply("/v1/reservedip/list", {200, kReserved});
    server_->SetReply("/v1/network/create", {200, R"({"NETWORKID": "net3"})"});
    server_->SetReply("/v1/network/list", {200, kNetworks});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The index counts all requests, GETs included. In a create that attaches, Body(0) is the
  // create, index 1 the listing and Body(2) the attach. An index past the end throws instead of
  // reading beyond the vector.
  std::string Body(size_t i) const { return server_->received().at(i).body; }

  // The returned error is true when the callback failed, so ASSERT_FALSE around a call means that
  // it succeeded.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  std::unique_ptr<FakeAPI> server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(StorageCallbacks, VolumeReadRecordsTheListedVolume) {
  // The state starts empty, so the values checked below can only come from the listing.
  ResourceData d = Volume().Stored({}, "7");
  ASSERT_FALSE(Run(Volume().resource.Read, d));
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");
  // The service sends "2.00" and the state holds "2": the cost is normalised as a number before it
  // is stored as a string.
  EXPECT_EQ(d.GetString("cost_per_month"), "2");
  EXPECT_EQ(d.GetString("status"), "active");
  EXPECT_EQ(d.GetInt("size_gb"), 20);
  EXPECT_EQ(d.GetInt("region_id"), 9);
  // The listing has the number 900; the attribute is a string.
  EXPECT_EQ(d.GetString("attached_id"), "900");
  EXPECT_EQ(d.GetString("label"), "db");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/block/list"});
}

TEST_F(StorageCallbacks, ReadsDropWhatIsNoLongerListedAndReportListFailures) {
  // Two outcomes must stay distinct. A successful listing without the ID clears it, which drops
  // the object from state so that it can be planned anew. A failed listing proves nothing about
  // the object, so the ID "404" survives and the error is returned; clearing it there would make
  // an outage look like a deletion.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string path;
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {"volume gone", &Volume(), "/v1/block/list", {200, "[]"}, "", ""},
      {"volume list fails",
       &Volume(),
       "/v1/block/list",
       {500, "x"},
       "Error getting block storage: x",
       "404"},
      {"network gone", &Network(), "/v1/network/list", {200, "[]"}, "", ""},
      {"network list fails",
       &Network(),
       "/v1/network/list",
       {500, "y"},
       "Error getting networks: y",
       "404"},
      {"reserved IP gone", &Reserved(), "/v1/reservedip/list", {200, "{}"}, "", ""},
      {"reserved IP list fails",
       &Reserved(),
       "/v1/reservedip/list",
       {500, "z"},
       "Error getting Reserved IPs: z",
       "404"},
  };
  for (const auto& c : cases) {
    // No Reset is needed here: setting a reply replaces the earlier one for that path, and
    // requests are not compared.
    server_->SetReply(c.path, c.reply);
    ResourceData d = c.kind->Stored({}, "404");
    EXPECT_EQ(Run(c.kind->resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
  // The ID of another object is not this one.
  server_->SetReply("/v1/block/list", {200, kVolumes});
  // "70" begins with the listed ID 7, so a comparison by prefix would wrongly find a match.
  ResourceData d = Volume().Stored({}, "70");
  EXPECT_FALSE(Run(Volume().resource.Read, d));
  EXPECT_EQ(d.Id(), "");
}

TEST_F(StorageCallbacks, VolumeCreateSendsAnEmptyLabelAndNoAttach) {
  ResourceData d = Volume().ForCreate({{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}});
  ASSERT_FALSE(Run(Volume().resource.Create, d));
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list"}));
  // region_id travels as DCID, and label is sent even when it is not configured. Form fields
  // appear sorted by key, with upper case before lower case.
  EXPECT_EQ(Body(0), "DCID=9&label=&size_gb=20");
}

TEST_F(StorageCallbacks, VolumeCreateAttachesWhatTheConfigurationNames) {
  ResourceData d = Volume().ForCreate({{"size_gb", Value::Int(20)},
                                       {"region_id", Value::Int(9)},
                                       {"label", S("db")},
                                       {"attached_id", S("900")}});
  ASSERT_FALSE(Run(Volume().resource.Create, d));
  // The volume is read before the attach, so its attributes are already in the data if the attach
  // fails, and again afterwards to pick up the attachment.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list",
                                               "POST /v1/block/attach", "GET /v1/block/list"}));
  EXPECT_EQ(Body(0), "DCID=9&label=db&size_gb=20");
  EXPECT_EQ(Body(2), "SUBID=7&attach_to_SUBID=900");
  // Partial-state mode must be off again at the end; otherwise a complete create would be saved as
  // an incomplete one.
  EXPECT_FALSE(d.partial());
}

TEST_F(StorageCallbacks, VolumeCreateWhoseAttachFailsKeepsTheVolumeUnattached) {
  // The usual listing shows volume 7 attached to 900, which would hide whether a refused
  // attachment leaks into state, so this one reports it unattached.
  server_->SetReply(
      "/v1/block/list",
      {200, R"([{"SUBID": 7, "size_gb": 20, "DCID": 9, "attached_to_SUBID": null}])"});
  server_->SetReply("/v1/block/attach", {400, "Invalid attach_to_SUBID"});
  ResourceData d = Volume().ForCreate(
      {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"attached_id", S("900")}});
  EXPECT_EQ(Run(Volume().resource.Create, d).message(),
            "Error attaching block storage (7): Invalid attach_to_SUBID");
  // The ID remains although create returns an error: the volume exists at the service, and without
  // its ID it would be lost from state.
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list",
                                               "POST /v1/block/attach"}));
  // What the read found is what happened; the attachment is not saved.
  EXPECT_EQ(d.GetString("attached_id"), "");
  EXPECT_TRUE(d.partial());
  // attached_id is absent from the saved keys while the attributes settled by the create and the
  // read are present.
  EXPECT_EQ(d.partial_keys(), (std::set<std::string>{"cost_per_month", "date_created", "label",
                                                     "region_id", "size_gb", "status"}));
}

TEST_F(StorageCallbacks, VolumeCreateFailures) {
  // id_after shows where the failure struck. A refused or unreadable create reply yields no ID, so
  // nothing is recorded. A failed listing comes after the volume was made, so "7" must be kept
  // along with the error.
  struct Case {
    std::string path;
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {"/v1/block/create", {400, "Invalid DCID"}, "Error creating block storage: Invalid DCID", ""},
      {"/v1/block/create", {200, "not json"}, "", ""},  // the decoder's message
      {"/v1/block/list", {500, "down"}, "Error getting block storage: down", "7"},
  };
  for (const auto& c : cases) {
    Reset();
    server_->SetReply(c.path, c.reply);
    ResourceData d = Volume().ForCreate(
        {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"attached_id", S("900")}});
    tfsdk::Error err = Run(Volume().resource.Create, d);
    ASSERT_TRUE(err) << c.path;
    // An empty message means that any error will do, because the decoder's wording is not pinned;
    // the assertion above still requires an error.
    if (!c.message.empty()) {
      EXPECT_EQ(err.message(), c.message);
    }
    EXPECT_EQ(d.Id(), c.id_after) << c.path;
  }
}

TEST_F(StorageCallbacks, VolumeUpdateStepsAndPartialState) {
  // The old attachment to 900 matches what the usual listing reports for volume 7, so moves and
  // removals here do need a detach.
  const Attrs old_state = {
      {"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("900")}};
  // An update runs as label, resize, detach, attach, skipping steps whose attribute did not change
  // and stopping at the first refusal. saved lists the attributes recorded as done: in the refused
  // resize the label was already set and is kept, while size_gb and attached_id are not. Both an
  // empty and an unset attached_id mean detach.
  struct Case {
    std::string name;
    Attrs new_state;
    std::string fail_path;
    std::vector<std::string> posts;
    std::vector<std::string> bodies;
    std::set<std::string> saved;
    std::string message;
  } cases[] = {
      {"everything, in order",
       {{"size_gb", Value::Int(30)}, {"label", S("b")}, {"attached_id", S("901")}},
       "",
       {"/v1/block/label_set", "/v1/block/resize", "/v1/block/detach", "/v1/block/attach"},
       {"SUBID=7&label=b", "SUBID=7&size_gb=30", "SUBID=7", "SUBID=7&attach_to_SUBID=901"},
       {"label", "size_gb", "attached_id"},
       ""},
      {"label cleared",
       {{"size_gb", Value::Int(20)}, {"label", S("")}, {"attached_id", S("900")}},
       "",
       {"/v1/block/label_set"},
       {"SUBID=7&label="},
       {"label"},
       ""},
      {"detach only",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("")}},
       "",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {"attached_id"},
       ""},
      {"detach when unset",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}},
       "",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {"attached_id"},
       ""},
      {"resize refused: the label stays, the attachment is not touched",
       {{"size_gb", Value::Int(10)}, {"label", S("b")}, {"attached_id", S("901")}},
       "/v1/block/resize",
       {"/v1/block/label_set", "/v1/block/resize"},
       {"SUBID=7&label=b", "SUBID=7&size_gb=10"},
       {"label"},
       "Error resizing block storage (7): refused"},
      {"label refused",
       {{"size_gb", Value::Int(30)}, {"label", S("b")}},
       "/v1/block/label_set",
       {"/v1/block/label_set"},
       {"SUBID=7&label=b"},
       {},
       "Error setting block storage label (7): refused"},
      {"detach refused: no attach",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("901")}},
       "/v1/block/detach",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {},
       "Error detaching block storage (7): refused"},
      // The detach went through: state records the volume unattached.
      {"attach refused after the detach",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("901")}},
       "/v1/block/attach",
       {"/v1/block/detach", "/v1/block/attach"},
       {"SUBID=7", "SUBID=7&attach_to_SUBID=901"},
       {"attached_id"},
       "Error attaching block storage (7): refused"},
  };
  for (const auto& c : cases) {
    Reset();
    // The failure is scripted after Reset, which would otherwise replace the server that holds it.
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    ResourceData d = Volume().ForUpdate(old_state, c.new_state, "7");
    EXPECT_EQ(Run(Volume().resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> posts, bodies;
    for (const auto& r : server_->received()) {
      // GETs are left out because the update also reads the listing; the listed steps cover just
      // the changes sent to the service.
      if (r.method != "POST") continue;
      posts.push_back(r.path);
      bodies.push_back(r.body);
    }
    EXPECT_EQ(posts, c.posts) << c.name;
    EXPECT_EQ(bodies, c.bodies) << c.name;
    EXPECT_EQ(d.partial_keys(), c.saved) << c.name;
    if (c.name == "attach refused after the detach") {
      // The key alone would not tell whether the old 900 or the planned 901 is recorded. After a
      // detach that worked and an attach that failed, the value has to be empty.
      EXPECT_EQ(d.written().at("attached_id"), S("")) << c.name;
    }
    // A finished update reads the volume back, outside partial-state mode.
    EXPECT_EQ(Calls().back() == "GET /v1/block/list", c.message.empty()) << c.name;
    // An update that failed must stay in partial-state mode, so that the attributes it did not get
    // to are not saved as if they had been applied.
    EXPECT_EQ(d.partial(), !c.message.empty()) << c.name;
  }
}

// A server that was destroyed (or replaced) has let go of what was attached
// to it: the service refuses a detach then, so none is sent.
TEST_F(StorageCallbacks, MovesSkipTheDetachOfWhatTheServiceListsUnattached) {
  // State still says 900 while the listing says unattached, so the attach alone is sent. If the
  // listing fails, the current attachment cannot be determined and the update stops with no POST
  // at all.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string list_path;
    Reply list;
    std::string id;
    std::vector<std::string> posts;
    std::string message;
  } cases[] = {
      {"volume",
       &Volume(),
       "/v1/block/list",
       {200, R"([{"SUBID": 7, "size_gb": 20, "DCID": 9, "attached_to_SUBID": null}])"},
       "7",
       {"/v1/block/attach"},
       ""},
      {"volume, list fails",
       &Volume(),
       "/v1/block/list",
       {500, "x"},
       "7",
       {},
       "Error getting block storage: x"},
      {"reserved IP",
       &Reserved(),
       "/v1/reservedip/list",
       {200, R"({"5": {"SUBID": "5", "subnet": "203.0.113.1", "attached_SUBID": ""}})"},
       "5",
       {"/v1/reservedip/attach"},
       ""},
      {"reserved IP, list fails",
       &Reserved(),
       "/v1/reservedip/list",
       {500, "y"},
       "5",
       {},
       "Error getting Reserved IPs: y"},
  };
  for (const auto& c : cases) {
    Reset();
    server_->SetReply(c.list_path, c.list);
    // The volume's size and the reservation's subnet stay as they are.
    const Attrs kept = c.kind == &Volume() ? Attrs{{"size_gb", Value::Int(20)}}
                                           : Attrs{{"subnet", S("203.0.113.1")}};
    // Both states start from the same values, so attached_id, going from "900" to "901", is the
    // sole difference and no resize or other step joins in.
    Attrs old_state = kept, new_state = kept;
    old_state["attached_id"] = S("900");
    new_state["attached_id"] = S("901");
    ResourceData d = c.kind->ForUpdate(old_state, new_state, c.id);
    EXPECT_EQ(Run(c.kind->resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> posts;
    for (const auto& r : server_->received()) {
      if (r.method == "POST") posts.push_back(r.path);
    }
    EXPECT_EQ(posts, c.posts) << c.name;
  }
}

TEST_F(StorageCallbacks, VolumeDeleteDetachesWhatTheServiceListsAttached) {
  // Whether to detach is decided from the listing, not from state: volume 7 is listed on 900 and
  // gets a detach, volume 8 has null and does not. A refused detach stops before the delete, and a
  // failed listing stops before both.
  struct Case {
    std::string id;
    std::string fail_path;
    std::vector<std::string> calls;
    std::string message;
  } cases[] = {
      {"7", "", {"GET /v1/block/list", "POST /v1/block/detach", "POST /v1/block/delete"}, ""},
      {"8", "", {"GET /v1/block/list", "POST /v1/block/delete"}, ""},
      {"7",
       "/v1/block/detach",
       {"GET /v1/block/list", "POST /v1/block/detach"},
       "Error detaching block storage (7): refused"},
      {"8",
       "/v1/block/delete",
       {"GET /v1/block/list", "POST /v1/block/delete"},
       "Error deleting block storage (8): refused"},
      {"8", "/v1/block/list", {"GET /v1/block/list"}, "Error getting block storage: refused"},
  };
  for (const auto& c : cases) {
    Reset();
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    // The stored state is empty and names no attachment, so the detach for volume 7 can only
    // follow from the listing.
    ResourceData d = Volume().Stored({}, c.id);
    EXPECT_EQ(Run(Volume().resource.Delete, d).message(), c.message) << c.id;
    EXPECT_EQ(Calls(), c.calls) << c.id << " " << c.fail_path;
    if (c.message.empty()) {
      // The last request is the delete: index 2 for volume 7, which was detached first, and index
      // 1 for volume 8.
      EXPECT_EQ(Body(c.calls.size() - 1), "SUBID=" + c.id);
    }
  }
}

TEST_F(StorageCallbacks, NetworkCreateAndDelete) {
  ResourceData d = Network().ForCreate({{"region_id", S("9")}, {"cidr_block", S("10.1.2.3/24")}});
  ASSERT_FALSE(Run(Network().resource.Create, d));
  EXPECT_EQ(d.Id(), "net3");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/network/create", "GET /v1/network/list"}));
  EXPECT_EQ(Body(0), "DCID=9&v4_subnet=10.1.2.0&v4_subnet_mask=24");
  EXPECT_EQ(d.GetString("cidr_block"), "10.1.2.3/24");  // the same network as written
  // The configuration gave no description, so this value shows that the read after the create
  // filled it in.
  EXPECT_EQ(d.GetString("description"), "lan");
  EXPECT_EQ(d.GetString("region_id"), "9");
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");

  // Without a block the service's subnet is recorded.
  Reset();
  // ForCreate makes the omitted cidr_block unknown, which must send no subnet fields at all and
  // leave the choice to the service.
  ResourceData chosen = Network().ForCreate({{"region_id", S("9")}});
  ASSERT_FALSE(Run(Network().resource.Create, chosen));
  EXPECT_EQ(Body(0), "DCID=9");
  EXPECT_EQ(chosen.GetString("cidr_block"), "10.1.2.0/24");

  Reset();
  ResourceData bad = Network().ForCreate({{"region_id", S("9")}, {"cidr_block", S("10.1.2.0")}});
  EXPECT_EQ(Run(Network().resource.Create, bad).message(),
            "Error parsing cidr_block for network: invalid CIDR address: 10.1.2.0");
  // The block is parsed before anything is sent, so a malformed one cannot leave a network behind.
  EXPECT_TRUE(server_->received().empty());

  server_->SetReply("/v1/network/create", {400, "Invalid DCID"});
  ResourceData refused = Network().ForCreate({{"region_id", S("77")}});
  EXPECT_EQ(Run(Network().resource.Create, refused).message(),
            "Error creating network: Invalid DCID");
  // A refused create leaves the ID empty, so no network is recorded.
  EXPECT_EQ(refused.Id(), "");

  Reset();
  ResourceData stored = Network().Stored({}, "net3");
  ASSERT_FALSE(Run(Network().resource.Delete, stored));
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /v1/network/destroy"});
  EXPECT_EQ(Body(0), "NETWORKID=net3");
  server_->SetReply("/v1/network/destroy", {400, "in use"});
  // The same data object is deleted a second time. The message still names net3, so the first
  // delete left the ID in place.
  EXPECT_EQ(Run(Network().resource.Delete, stored).message(),
            "Error destroying Network (net3): in use");
}

TEST_F(StorageCallbacks, ReservedIPCreateWithAndWithoutAttach) {
  ResourceData plain = Reserved().ForCreate({{"region_id", Value::Int(9)}, {"ip_type", S("v6")}});
  ASSERT_FALSE(Run(Reserved().resource.Create, plain));
  EXPECT_EQ(plain.Id(), "5");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/create", "GET /v1/reservedip/list"}));
  // An unset label is left out here, whereas a volume's create sends it empty.
  EXPECT_EQ(Body(0), "DCID=9&ip_type=v6");
  EXPECT_EQ(plain.GetString("subnet"), "2001:db8:5:1::");
  EXPECT_EQ(plain.GetInt("subnet_size"), 64);
  EXPECT_EQ(plain.GetInt("region_id"), 9);

  Reset();
  ResourceData attached = Reserved().ForCreate({{"region_id", Value::Int(9)},
                                                {"ip_type", S("v6")},
                                                {"label", S("six")},
                                                {"attached_id", S("900")}});
  ASSERT_FALSE(Run(Reserved().resource.Create, attached));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/create", "GET /v1/reservedip/list",
                                      "POST /v1/reservedip/attach", "GET /v1/reservedip/list"}));
  EXPECT_EQ(Body(0), "DCID=9&ip_type=v6&label=six");
  // The attach names the address rather than the ID, so it needs the subnet found by the read
  // after the create. The colons are percent-encoded: the five in "2001:db8:5:1::" become five
  // "%3A".
  EXPECT_EQ(Body(2), "attach_SUBID=900&ip_address=2001%3Adb8%3A5%3A1%3A%3A");
}

TEST_F(StorageCallbacks, ReservedIPCreateFailures) {
  // Once the create has been answered, the ID "5" must survive later failures, so the reservation
  // stays in state. A failed listing is reported with the read's own message inside the create's.
  struct Case {
    std::string path;
    std::string message, id_after;
  } cases[] = {
      {"/v1/reservedip/create", "Error creating reserved IP: refused", ""},
      {"/v1/reservedip/list",
       "Error occured while creating reservedIP : Error getting Reserved IPs: refused", "5"},
      {"/v1/reservedip/attach", "Error attaching reserved IP: refused", "5"},
  };
  for (const auto& c : cases) {
    Reset();
    server_->SetReply(c.path, {400, "refused"});
    ResourceData d = Reserved().ForCreate(
        {{"region_id", Value::Int(9)}, {"ip_type", S("v4")}, {"attached_id", S("900")}});
    EXPECT_EQ(Run(Reserved().resource.Create, d).message(), c.message) << c.path;
    EXPECT_EQ(d.Id(), c.id_after) << c.path;
  }
}

TEST_F(StorageCallbacks, ReservedIPUpdateAndDeleteNameTheSubnet) {
  // The address in state differs on purpose from the one in the usual listing, so the bodies show
  // that the state's address is used when there is one. That listing has the reservation on 900,
  // so a detach is due.
  const Attrs old_state = {{"subnet", S("203.0.113.1")}, {"attached_id", S("900")}};
  // A detach names the server being left and an attach the one being joined: moving from 900 to
  // 901 sends detach_SUBID=900 and then attach_SUBID=901. The ID 5 appears in the error messages
  // but not in the requests. A refused detach prevents the attach.
  struct Case {
    std::string name;
    Attrs new_state;
    std::string fail_path;
    std::vector<std::string> bodies;  // of the POSTs, in order
    std::string message;
  } cases[] = {
      {"move",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "",
       {"detach_SUBID=900&ip_address=203.0.113.1", "attach_SUBID=901&ip_address=203.0.113.1"},
       ""},
      {"detach only",
       {{"subnet", S("203.0.113.1")}},
       "",
       {"detach_SUBID=900&ip_address=203.0.113.1"},
       ""},
      {"detach refused",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "/v1/reservedip/detach",
       {"detach_SUBID=900&ip_address=203.0.113.1"},
       "Error detaching Reserved IP (5): refused"},
      {"attach refused",
       {{"subnet", S("203.0.113.1")}, {"attached_id", S("901")}},
       "/v1/reservedip/attach",
       {"detach_SUBID=900&ip_address=203.0.113.1", "attach_SUBID=901&ip_address=203.0.113.1"},
       "Error attaching Reserved IP (5): refused"},
  };
  for (const auto& c : cases) {
    Reset();
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    ResourceData d = Reserved().ForUpdate(old_state, c.new_state, "5");
    EXPECT_EQ(Run(Reserved().resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> bodies;
    for (const auto& r : server_->received()) {
      if (r.method == "POST") bodies.push_back(r.body);
    }
    EXPECT_EQ(bodies, c.bodies) << c.name;
  }

  // From nothing to a server: only the attach.
  Reset();
  // With no earlier attachment and an address in state there is nothing to look up first, so the
  // attach is the first request and the single listing is the read that follows it.
  ResourceData attach = Reserved().ForUpdate(
      {{"subnet", S("203.0.113.1")}}, {{"subnet", S("203.0.113.1")}, {"attached_id", S("9")}}, "5");
  ASSERT_FALSE(Run(Reserved().resource.Update, attach));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/reservedip/attach", "GET /v1/reservedip/list"}));

  Reset();
  ResourceData stored = Reserved().Stored(old_state, "5");
  // State supplies the address, so the delete needs no listing, and although attached_id is "900"
  // it sends no separate detach.
  ASSERT_FALSE(Run(Reserved().resource.Delete, stored));
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /v1/reservedip/destroy"});
  EXPECT_EQ(Body(0), "ip_address=203.0.113.1");
  server_->SetReply("/v1/reservedip/destroy", {400, "Invalid ip_address"});
  EXPECT_EQ(Run(Reserved().resource.Delete, stored).message(),
            "Error destroying Reserved IP (5): Invalid ip_address");
}

// A reservation kept from a create before the service listed it has no
// address in state: attach, detach and delete take it from the listing, and
// send nothing while it is not listed.
TEST_F(StorageCallbacks, ReservedIPWithoutAnAddressInStateTakesTheListedOne) {
  // The entry is unattached and carries the address that the requests below must use.
  const std::string listed =
      R"({"5": {"SUBID": "5", "subnet": "203.0.113.1", "attached_SUBID": ""}})";
  Reset();
  server_->SetReply("/v1/reservedip/list", {200, listed});
  // An empty stored state leaves subnet unset, which forces the delete to look up ID 5 in the
  // listing first.
  ResourceData stored = Reserved().Stored({}, "5");
  ASSERT_FALSE(Run(Reserved().resource.Delete, stored));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"GET /v1/reservedip/list", "POST /v1/reservedip/destroy"}));
  EXPECT_EQ(Body(1), "ip_address=203.0.113.1");

  Reset();
  // An empty JSON array has to be read as an empty listing, even though a filled one is an object.
  server_->SetReply("/v1/reservedip/list", {200, "[]"});
  // Without an address there is nothing to name in the destroy request, so the delete must fail
  // rather than report success for a reservation that may still exist.
  EXPECT_EQ(Run(Reserved().resource.Delete, stored).message(),
            "Error destroying Reserved IP (5): reserved IP 5 is not listed, so its address is not "
            "known; it was not deleted");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/reservedip/list"});

  Reset();
  server_->SetReply("/v1/reservedip/list", {200, "[]"});
  // Neither state has a subnet, so the attach depends on the listing for its address. The update
  // has to stop with an error before any POST, as the single GET below confirms.
  ResourceData attach = Reserved().ForUpdate({}, {{"attached_id", S("9")}}, "5");
  EXPECT_EQ(Run(Reserved().resource.Update, attach).message(),
            "Error updating Reserved IP (5): reserved IP 5 is not listed, so its address is not "
            "known; nothing was sent");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/reservedip/list"});
}

}  // namespace
}  // namespace nimbo
