// The image resources (nimbo_snapshot, nimbo_snapshot_from_url,
// nimbo_iso_private) and their data sources against a local server: the
// schemas, what create sends and waits for, the refresh outcomes, reads
// that drop a vanished image, deletes, and the lookups by filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fake_api.h"
#include "nimbo/config.h"
#include "nimbo/data_sources.h"
#include "nimbo/resource_nimbo_iso_private.h"
#include "nimbo/resource_nimbo_snapshot.h"
#include "nimbo/resource_nimbo_snapshot_from_url.h"
#include "nimbokit/iso.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

using Attrs = std::map<std::string, Value>;

// One resource type's schema (with the implicit id) and object type.
struct Shape {
  // The type is computed from the member schema, which already holds the implicit ID, and not from
  // r.Schema, so objects built here have a place for the ID too.
  explicit Shape(const tfsdk::schema::Resource& r)
      : schema(tfsdk::schema::WithImplicitId(r.Schema)), type(tfsdk::schema::ObjectType(schema)) {}
  // Has to stay declared before type: members are initialised in declaration order, and the
  // constructor reads schema to build type.
  tfsdk::schema::SchemaMap schema;
  Type type;

  Value Object(const Attrs& attrs) const { return Value::Object(type, attrs); }
  // What the host plans for a new object: the configuration, with every
  // computed attribute it leaves out unknown.
  Value Planned(const Attrs& config) const {
    // Starts from a copy so the caller's configuration stays as given. ForCreate needs both
    // versions, the planned object and the bare configuration.
    Attrs planned = config;
    for (const auto& [name, s] : schema) {
      // A computed attribute that the configuration does set keeps its value, and an attribute
      // that is not computed is left out as it was. For a snapshot configured with vps_id alone,
      // date_created, size, status, os_id and app_id become unknown, while description stays
      // absent.
      if (s.Computed && !planned.count(name)) {
        planned[name] = Value::Unknown(type.attributes().at(name));
      }
    }
    return Object(planned);
  }
  // The object arguments are, in order, the prior state, the plan and the configuration. A null
  // prior state is what makes this a create.
  ResourceData ForCreate(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Planned(config), Object(config));
  }
  // State and plan are the same object and the configuration is null, so there is no difference
  // for a callback to act on. The ID is set apart from the attributes, which lets most tests pass
  // an ID and no state at all.
  ResourceData Stored(const std::string& id, const Attrs& state = {}) const {
    ResourceData d(schema, Object(state), Object(state), Value::Null(type));
    d.SetId(id);
    return d;
  }
  // A data source's configuration with one filter block.
  ResourceData Lookup(const std::string& name, const std::string& value) const {
    // The block's object type is taken from the schema's filter set, so this works only for a
    // Shape made from a data source. On a schema without that attribute, at() throws.
    const Type block = type.attributes().at("filter").element();
    Value filter = Value::Set(
        block,
        {Value::Object(block, {{"name", Value::String(name)},
                               {"values", Value::List(Type::String(), {Value::String(value)})}})});
    // The one object serves as plan and configuration alike. Unlike ForCreate, nothing is marked
    // unknown, so what a test reads back beyond the filter was put there by the read.
    Value config = Object({{"filter", filter}});
    return ResourceData(schema, Value::Null(type), config, config);
  }
};

// Built on the first call and then shared by the tests. The object is deliberately never deleted,
// so the returned reference stays valid until the process ends and no destructor runs at exit. The
// two functions below work the same way.
const Shape& SnapshotShape() {
  static const Shape* s = new Shape(resourceNimboSnapshot());
  return *s;
}
const Shape& FromURLShape() {
  static const Shape* s = new Shape(resourceNimboSnapshotFromURL());
  return *s;
}
const Shape& IsoShape() {
  static const Shape* s = new Shape(resourceNimboIsoPrivate());
  return *s;
}

// One snapshot as the service lists it, with size, OSID and APPID as JSON strings. The arguments
// are pasted between the quotes unescaped, so they must not contain quotes or backslashes. The
// line breaks inside the raw strings end up in the reply, where JSON treats them as blank space.
std::string SnapshotRecord(const std::string& id, const std::string& status) {
  return R"({"SNAPSHOTID": ")" + id + R"(", "date_created": "2026-01-02 03:04:05",
             "description": "nightly", "size": "26843545600", "status": ")" +
         status + R"(", "OSID": "230", "APPID": "0"})";
}
// The listing is a JSON object keyed by ID, not an array. Here the key and the record's SNAPSHOTID
// agree; the data source test builds its own listing where they differ.
std::string SnapshotList(const std::string& id, const std::string& status) {
  return "{\"" + id + "\": " + SnapshotRecord(id, status) + "}";
}
// In contrast to a snapshot, ISOID and size are JSON numbers, which fits the size attribute being
// an integer for ISOs and a string for snapshots.
std::string IsoList(int64_t id, const std::string& status) {
  const std::string n = std::to_string(id);
  return "{\"" + n + "\": {\"ISOID\": " + n +
         R"(, "date_created": "2026-01-02 03:04:05", "filename": "boot.iso",
             "size": 123456, "md5sum": "d41d8cd9", "sha512sum": "cf83e135",
             "status": ")" +
         status + "\"}}";
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement.
TEST(ImageSchemas, AttributesKindsAndFlags) {
  using V = ValueType;
  // One expected attribute. The flags are letters joined by single blanks in the fixed order R, O,
  // C, N, so a required input that forces replacement is written "R N".
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  // The computed attributes common to both snapshot types. They are appended to those two cases in
  // the loop, which keeps the case table down to what differs.
  const std::vector<Row> snapshot_computed = {
      {"date_created", V::kString, "C"}, {"size", V::kString, "C"},   {"status", V::kString, "C"},
      {"os_id", V::kString, "C"},        {"app_id", V::kString, "C"},
  };
  struct Case {
    std::string name;
    tfsdk::schema::Resource resource;
    std::vector<Row> rows;
  } cases[] = {
      {"nimbo_snapshot",
       resourceNimboSnapshot(),
       {{"vps_id", V::kString, "R N"}, {"description", V::kString, "O N"}}},
      {"nimbo_snapshot_from_url",
       resourceNimboSnapshotFromURL(),
       {{"url", V::kString, "R N"}, {"description", V::kString, "C"}}},
      {"nimbo_iso_private",
       resourceNimboIsoPrivate(),
       {{"url", V::kString, "R N"},
        {"date_created", V::kString, "C"},
        {"filename", V::kString, "C"},
        {"size", V::kInt, "C"},
        {"md5sum", V::kString, "C"},
        {"sha512sum", V::kString, "C"},
        {"status", V::kString, "C"}}},
  };
  // Taken by non-const reference because the shared rows are added to the case itself.
  for (auto& c : cases) {
    if (c.name != "nimbo_iso_private") {
      c.rows.insert(c.rows.end(), snapshot_computed.begin(), snapshot_computed.end());
    }
    const auto& schema = c.resource.Schema;
    // Equal sizes, together with each distinct row name being found below, prove that the schema
    // has no attribute beyond those listed. This is the resource's own schema, before
    // WithImplicitId, which is why no row mentions the ID.
    EXPECT_EQ(schema.size(), c.rows.size()) << c.name;
    for (const auto& row : c.rows) {
      // Fatal on purpose: the at() on the next line would throw for a missing name.
      ASSERT_EQ(schema.count(row.name), 1u) << c.name << "." << row.name;
      const auto& s = schema.at(row.name);
      std::string flags;
      // Only the first element spells out std::pair; the element type is deduced from it and the
      // other braces are converted to it. The order of the pairs fixes the order of the letters in
      // flags.
      for (auto [on, letter] :
           {std::pair{s.Required, "R"}, {s.Optional, "O"}, {s.Computed, "C"}, {s.ForceNew, "N"}}) {
        if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
      }
      EXPECT_EQ(s.Type, row.type) << c.name << "." << row.name;
      EXPECT_EQ(flags, row.flags) << c.name << "." << row.name;
      EXPECT_FALSE(s.Sensitive) << c.name << "." << row.name;
    }
    EXPECT_FALSE(c.resource.Update) << c.name << ": every input forces replacement";
    EXPECT_TRUE(c.resource.Importer) << c.name;
  }
  // The records served in these tests have no field for vps_id or url, so a read cannot fill them
  // in. Each type has to declare exactly that one input as unread.
  EXPECT_EQ(resourceNimboSnapshot().UnreadInputs, std::vector<std::string>{"vps_id"});
  EXPECT_EQ(resourceNimboSnapshotFromURL().UnreadInputs, std::vector<std::string>{"url"});
  EXPECT_EQ(resourceNimboIsoPrivate().UnreadInputs, std::vector<std::string>{"url"});
}

// Comparing the message with an empty string, rather than testing the error as a condition, makes
// a failing run print which rule was broken.
TEST(ImageSchemas, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSnapshot()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSnapshotFromURL()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboIsoPrivate()).message(), "");
}

// Runs the callbacks directly, without a host. GoogleTest builds a new fixture for each test, so
// the server starts with no recorded requests and tests can rely on positions such as
// received()[0].
class ImageCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = nimbokit::NewClient(nullptr, "KEY");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no callback runs against a
    // client with the wrong address.
    ASSERT_TRUE(api->SetBaseURL(server_.url()).ok());
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    // The client is handed over here, so its address and rate limit have to be set before this
    // line.
    shared->client = std::move(api);
    meta_ = tfsdk::schema::Meta::Of(shared);
    // Answers the paths a test gives no reply of their own. The successful deletes depend on it:
    // an empty 200 is all they get.
    server_.SetReply({200, ""});
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  // The variable belongs to the whole process, so it would otherwise carry over into later tests.
  // Unsetting it a second time, after a test that already did so, has no effect.
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  // "METHOD path[?query]" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }

  // The callback works on the caller's d, so the ID and attributes it sets can be checked
  // afterwards. The returned error tests true on failure, hence the ASSERT_FALSE around calls that
  // should succeed.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  // Declared before meta_, and so destroyed after it: the server is still there when the fixture
  // lets go of the shared client.
  FakeAPI server_;
  tfsdk::schema::Meta meta_;
  tfsdk::schema::Resource snapshot_ = resourceNimboSnapshot();
  tfsdk::schema::Resource from_url_ = resourceNimboSnapshotFromURL();
  tfsdk::schema::Resource iso_ = resourceNimboIsoPrivate();
};

TEST_F(ImageCallbacks, SnapshotCreateSendsWaitsAndReads) {
  server_.SetReply("/v1/snapshot/create", {200, R"({"SNAPSHOTID": "5f2a"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "complete")});
  ResourceData d = SnapshotShape().ForCreate({{"vps_id", Value::String("576965")}});
  ASSERT_FALSE(Run(snapshot_.Create, d));
  EXPECT_EQ(d.Id(), "5f2a");
  // The two list requests have different jobs. The one with the SNAPSHOTID query is the wait
  // looking at the state, which ends at once on "complete"; the one without a query is the final
  // read that fills the attributes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/snapshot/create",
                                               "GET /v1/snapshot/list?SNAPSHOTID=5f2a",
                                               "GET /v1/snapshot/list"}));
  EXPECT_EQ(server_.received()[0].body, "SUBID=576965&description=")
      << "an unset description is sent empty";
  EXPECT_EQ(d.GetString("status"), "complete");
  EXPECT_EQ(d.GetString("size"), "26843545600");
  EXPECT_EQ(d.GetString("os_id"), "230");
  EXPECT_EQ(d.GetString("app_id"), "0");
  EXPECT_EQ(d.GetString("date_created"), "2026-01-02 03:04:05");
  EXPECT_EQ(d.GetString("description"), "nightly");

  // A second create on the same server. The first one left requests 0 to 2, so this POST is
  // request 3. The blank in the description is form-encoded as a plus sign.
  ResourceData described = SnapshotShape().ForCreate(
      {{"vps_id", Value::String("576965")}, {"description", Value::String("before upgrade")}});
  ASSERT_FALSE(Run(snapshot_.Create, described));
  EXPECT_EQ(server_.received()[3].body, "SUBID=576965&description=before+upgrade");
}

// The cases fall in two groups. Until the reply has given a usable ID, a failure leaves the ID
// empty and no listing is requested. Once the ID is known, it is stored before the wait begins, so
// a failed wait still leaves the snapshot in state.
TEST_F(ImageCallbacks, SnapshotCreateFailures) {
  struct Case {
    std::string name;
    Reply create;
    Reply list;
    std::string message;
    std::string id;     // kept in state afterwards
    size_t list_calls;  // requests to /v1/snapshot/list
  } cases[] = {
      {"create refused",
       {400, "Invalid server"},
       {200, "[]"},
       "Error creating snapshot: Invalid server",
       "",
       0},
      {"reply without an ID",
       {200, R"({"status": "pending"})"},
       {200, "[]"},
       R"(Error creating snapshot: the reply names no new object (no usable "SNAPSHOTID"): {"status": "pending"})",
       "",
       0},
      {"unexpected status",
       {200, R"({"SNAPSHOTID": "5f2a"})"},
       {200, SnapshotList("5f2a", "failed")},
       "Error while waiting for Snapshot 5f2a to be completed: unexpected state 'failed', wanted "
       "target 'complete'. last error: ",
       "5f2a",
       1},
      // Vanished during the wait: the first look that misses it ends the
      // wait, whatever else the service lists.
      {"vanished",
       {200, R"({"SNAPSHOTID": "5f2a"})"},
       {200, SnapshotList("6b3c", "complete")},
       "Error while waiting for Snapshot 5f2a to be completed: unexpected state '', wanted target "
       "'complete'. last error: ",
       "5f2a",
       1},
      {"refresh fails",
       {200, R"({"SNAPSHOTID": "5f2a"})"},
       {500, "boom"},
       "Error while waiting for Snapshot 5f2a to be completed: Error retrieving Snapshot 5f2a : "
       "boom",
       "5f2a",
       1},
  };
  for (const auto& c : cases) {
    // Each case has its own server and client, so the list count starts from zero. The fixture's
    // Run is not used because meta_ leads to the fixture's server.
    FakeAPI server;
    auto api = nimbokit::NewClient(nullptr, "KEY");
    ASSERT_TRUE(api->SetBaseURL(server.url()).ok());
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    server.SetReply("/v1/snapshot/create", c.create);
    server.SetReply("/v1/snapshot/list", c.list);
    ResourceData d = SnapshotShape().ForCreate({{"vps_id", Value::String("576965")}});
    EXPECT_EQ(snapshot_.Create(d, tfsdk::schema::Meta::Of(shared)).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id) << c.name;
    size_t lists = 0;
    // The comparison adds 1 for a matching path and 0 otherwise.
    for (const auto& r : server.received()) lists += r.path == "/v1/snapshot/list";
    EXPECT_EQ(lists, c.list_calls) << c.name;
  }
}

// The listing stays at "pending", so the wait cannot succeed. The ID must survive the
// interruption, because the snapshot has already been ordered.
TEST_F(ImageCallbacks, StopEndsASnapshotWaitAndKeepsTheID) {
  server_.SetReply("/v1/snapshot/create", {200, R"({"SNAPSHOTID": "5f2a"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "pending")});
  unsetenv("NIMBO_TEST_WAIT_SPEEDUP");  // the real clock: only the stop ends this wait
  // Declared before the thread that uses it. Locals are destroyed in reverse order and a jthread
  // joins in its destructor, so the thread has finished before the stop source goes away.
  std::stop_source stop;
  ResourceData d = SnapshotShape().ForCreate({{"vps_id", Value::String("576965")}});
  // The token has to be in place before Create runs, as the wait learns of the stop through it.
  d.SetStopToken(stop.get_token());
  // Waits for the first recorded request, the create POST, before asking for the stop. The stop
  // therefore comes after the create has been sent and not before.
  std::jthread stopper([&] {
    while (server_.received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
  });
  EXPECT_EQ(Run(snapshot_.Create, d).message(),
            "Error while waiting for Snapshot 5f2a to be completed: interrupted: the wait for "
            "state to become 'complete' was stopped because the host asked the provider to stop");
  EXPECT_EQ(d.Id(), "5f2a");
}

TEST_F(ImageCallbacks, RefreshOutcomes) {
  struct Case {
    std::string name;
    Reply list;
    // Whether the refresh returns an object, which decides how a wait goes on. A vanished snapshot
    // gives an object with an empty state, which ends the wait as an unexpected state. An unlisted
    // ISO gives no object, which counts as a miss, and a number of misses are tolerated.
    bool object;
    std::string state;
    std::string error;
  };
  const Case snapshot_cases[] = {
      {"pending", {200, SnapshotList("5f2a", "pending")}, true, "pending", ""},
      {"complete", {200, SnapshotList("5f2a", "complete")}, true, "complete", ""},
      {"vanished", {200, "[]"}, true, "", ""},
      {"error", {503, "busy"}, false, "", "Error retrieving Snapshot 5f2a : busy"},
  };
  for (const auto& c : snapshot_cases) {
    server_.SetReply("/v1/snapshot/list", c.list);
    ResourceData d = SnapshotShape().Stored("5f2a");
    // The first call only builds the refresh function; the second pair of parentheses runs it
    // once, with no wait around it.
    auto r = newSnapStateRefresh(d, meta_)();
    EXPECT_EQ(r.Object.has_value(), c.object) << "snapshot " << c.name;
    EXPECT_EQ(r.State, c.state) << "snapshot " << c.name;
    EXPECT_EQ(r.Err.message(), c.error) << "snapshot " << c.name;
  }
  const Case iso_cases[] = {
      {"pending", {200, IsoList(42, "pending")}, true, "pending", ""},
      {"complete", {200, IsoList(42, "complete")}, true, "complete", ""},
      {"not listed", {200, IsoList(43, "complete")}, false, "", ""},
      {"nothing listed", {200, "[]"}, false, "", ""},
      {"error", {503, "busy"}, false, "", "Error retrieving ISO 42 : busy"},
  };
  for (const auto& c : iso_cases) {
    server_.SetReply("/v1/iso/list", c.list);
    ResourceData d = IsoShape().Stored("42");
    auto r = newIsoStateRefresh(d, meta_)();
    EXPECT_EQ(r.Object.has_value(), c.object) << "iso " << c.name;
    EXPECT_EQ(r.State, c.state) << "iso " << c.name;
    EXPECT_EQ(r.Err.message(), c.error) << "iso " << c.name;
    // any_cast throws on an empty value, so the cast is made only where an object is expected.
    if (c.object) {
      EXPECT_EQ(std::any_cast<nimbokit::ISO>(r.Object).ISOID, 42);
    }
  }
}

TEST_F(ImageCallbacks, IsoCreateSendsWaitsAndReads) {
  // The ID comes as a number here and as the string "42" in the never-listed test; both must give
  // the same ID.
  server_.SetReply("/v1/iso/create_from_url", {200, R"({"ISOID": 42})"});
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});
  ResourceData d = IsoShape().ForCreate({{"url", Value::String("https://h/boot.iso")}});
  ASSERT_FALSE(Run(iso_.Create, d));
  EXPECT_EQ(d.Id(), "42");
  EXPECT_EQ(server_.received()[0].body, "url=https%3A%2F%2Fh%2Fboot.iso");
  // The ISO listing is requested without a query, so the wait and the final read send the same
  // request. The first GET is the wait, the second the read.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/iso/create_from_url", "GET /v1/iso/list",
                                               "GET /v1/iso/list"}));
  EXPECT_EQ(d.GetInt("size"), 123456);
  EXPECT_EQ(d.GetString("filename"), "boot.iso");
  EXPECT_EQ(d.GetString("md5sum"), "d41d8cd9");
  EXPECT_EQ(d.GetString("sha512sum"), "cf83e135");
  EXPECT_EQ(d.GetString("status"), "complete");
}

TEST_F(ImageCallbacks, IsoNeverListedFailsAfterTheNotFoundLimit) {
  server_.SetReply("/v1/iso/create_from_url", {200, R"({"ISOID": "42"})"});
  // The listing is not empty but holds only ISO 7, so a refresh that took whichever entry came
  // first would be caught.
  server_.SetReply("/v1/iso/list", {200, IsoList(7, "complete")});
  ResourceData d = IsoShape().ForCreate({{"url", Value::String("https://h/boot.iso")}});
  EXPECT_EQ(Run(iso_.Create, d).message(),
            "Error while waiting for ISO 42 to be completed: couldn't find resource (61 retries)");
  EXPECT_EQ(d.Id(), "42");
  // The total is one create POST plus 61 looks at the listing, 62 requests. No final read follows
  // a failed wait.
  EXPECT_EQ(Calls().size(), 1u + 61u) << "60 misses tolerated, the 61st ends the wait";

  // Replaces the earlier reply for this path. With the create refused there is no ID to keep,
  // unlike the failed wait above.
  server_.SetReply("/v1/iso/create_from_url", {400, "Invalid URL"});
  ResourceData refused = IsoShape().ForCreate({{"url", Value::String("ftp://h/x")}});
  EXPECT_EQ(Run(iso_.Create, refused).message(), "Error creating ISO : Invalid URL");
  EXPECT_EQ(refused.Id(), "");
}

TEST_F(ImageCallbacks, SnapshotFromURLDoesNotWait) {
  server_.SetReply("/v1/snapshot/create_from_url", {200, R"({"SNAPSHOTID": "7c1d"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("7c1d", "pending")});
  ResourceData d = FromURLShape().ForCreate({{"url", Value::String("https://h/disk.raw")}});
  ASSERT_FALSE(Run(from_url_.Create, d));
  EXPECT_EQ(d.Id(), "7c1d");
  // A single GET, without a query, is the read. "pending" is accepted as the final status, since
  // no wait stands between create and read.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/snapshot/create_from_url",
                                               "GET /v1/snapshot/list"}));
  EXPECT_EQ(server_.received()[0].body, "url=https%3A%2F%2Fh%2Fdisk.raw");
  EXPECT_EQ(d.GetString("status"), "pending");
}

// The read at the end of a create must not treat a missing entry as a deletion, or the new image
// would be lost from state. The status and description expected here can only come from the create
// reply, because the listing is empty.
TEST_F(ImageCallbacks, ACreatedImageTheListingLacksKeepsItsIDAndKnownValues) {
  server_.SetReply("/v1/snapshot/create_from_url",
                   {200, R"({"SNAPSHOTID": "7c1d", "status": "pending", "description": "disk"})"});
  server_.SetReply("/v1/snapshot/list", {200, "[]"});
  ResourceData d = FromURLShape().ForCreate({{"url", Value::String("https://h/disk.raw")}});
  ASSERT_FALSE(Run(from_url_.Create, d));
  EXPECT_EQ(d.Id(), "7c1d");
  EXPECT_EQ(d.GetString("status"), "pending");
  EXPECT_EQ(d.GetString("description"), "disk");

  // A plain read of the same listing drops it.
  ResourceData stored = FromURLShape().Stored("7c1d");
  ASSERT_FALSE(Run(from_url_.Read, stored));
  // An empty ID without an error is how a read reports that the object is gone.
  EXPECT_EQ(stored.Id(), "");
}

TEST_F(ImageCallbacks, ReadsFillTheAttributesOrDropTheGoneImage) {
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "complete")});
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});
  ResourceData snap = SnapshotShape().Stored("5f2a");
  ASSERT_FALSE(Run(snapshot_.Read, snap));
  EXPECT_EQ(snap.Id(), "5f2a");
  EXPECT_EQ(snap.GetString("description"), "nightly");
  EXPECT_EQ(snap.GetString("vps_id"), "") << "the service does not report it";
  ResourceData iso = IsoShape().Stored("42");
  ASSERT_FALSE(Run(iso_.Read, iso));
  EXPECT_EQ(iso.GetString("filename"), "boot.iso");

  // An ID that is not listed and an empty ID both count as gone. Neither is an error.
  for (const char* id : {"6b3c", ""}) {
    ResourceData gone = SnapshotShape().Stored(id);
    ASSERT_FALSE(Run(snapshot_.Read, gone));
    EXPECT_EQ(gone.Id(), "");
  }
  // An ISO's ID is matched as text: "042" is not taken for the listed 42, and "abc" is simply not
  // found. Delete differs, since it has to parse the ID and fails on "abc".
  for (const char* id : {"43", "042", "abc"}) {
    ResourceData gone = IsoShape().Stored(id);
    ASSERT_FALSE(Run(iso_.Read, gone)) << id;
    EXPECT_EQ(gone.Id(), "") << id;
  }

  // A listing that could not be fetched says nothing about the image, so the read returns the
  // error and keeps the ID. Only a successful listing without the image may clear it.
  server_.SetReply("/v1/snapshot/list", {500, "boom"});
  server_.SetReply("/v1/iso/list", {500, "boom"});
  ResourceData failing = SnapshotShape().Stored("5f2a");
  EXPECT_EQ(Run(snapshot_.Read, failing).message(), "Error getting snapshots: boom");
  EXPECT_EQ(failing.Id(), "5f2a");
  ResourceData failing_iso = IsoShape().Stored("42");
  EXPECT_EQ(Run(iso_.Read, failing_iso).message(), "Error getting ISO 42 : boom");
  EXPECT_EQ(failing_iso.Id(), "42");
}

TEST_F(ImageCallbacks, Deletes) {
  ResourceData snap = SnapshotShape().Stored("5f2a");
  ASSERT_FALSE(Run(snapshot_.Delete, snap));
  ResourceData iso = IsoShape().Stored("42");
  ASSERT_FALSE(Run(iso_.Delete, iso));
  // Holds the requests made up to this point, one for each delete. The failing deletes further
  // down are checked against the same count of two.
  const auto sent = server_.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path + " " + sent[0].body, "/v1/snapshot/destroy SNAPSHOTID=5f2a");
  EXPECT_EQ(sent[1].path + " " + sent[1].body, "/v1/iso/destroy ISOID=42");

  // The first three are not whole decimal numbers. The last is all digits, but its 20 nines exceed
  // what a 64-bit integer can hold, so it must be reported as out of range and not as bad syntax.
  for (const char* id : {"abc", "", "4 2", "99999999999999999999"}) {
    ResourceData bad = IsoShape().Stored(id);
    const std::string why =
        std::string(id) == "99999999999999999999" ? "value out of range" : "invalid syntax";
    EXPECT_EQ(
        Run(iso_.Delete, bad).message(),
        "Error occuring while retreiving ISO id : parsing \"" + std::string(id) + "\": " + why);
  }
  EXPECT_EQ(server_.received().size(), 2u) << "nothing is sent for an ID that does not parse";

  server_.SetReply("/v1/snapshot/destroy", {400, "Invalid SNAPSHOTID"});
  server_.SetReply("/v1/iso/destroy", {400, "Invalid ISOID"});
  // The from-URL type deletes through the same snapshot path, so the one failing reply set above
  // covers it.
  ResourceData snap_fails = FromURLShape().Stored("5f2a");
  EXPECT_EQ(Run(from_url_.Delete, snap_fails).message(),
            "Error destroying snapshot (5f2a): Invalid SNAPSHOTID");
  ResourceData iso_fails = IsoShape().Stored("42");
  EXPECT_EQ(Run(iso_.Delete, iso_fails).message(), "Error destroying ISO 42 : Invalid ISOID");
}

TEST_F(ImageCallbacks, DataSourcesSelectOneImageByFilter) {
  // These stay alive to the end of the test, which the cases below need because they hold pointers
  // to them.
  const Shape snapshot(dataSourceNimboSnapshot());
  const Shape iso(dataSourceNimboIsoPrivate());
  const Shape iso_public(dataSourceNimboIsoPublic());
  // The keys "a" and "b" differ from the records' IDs on purpose: the ID "6b3c" expected below
  // must come from the record's SNAPSHOTID and not from its key.
  server_.SetReply("/v1/snapshot/list",
                   {200, "{\"a\": " + SnapshotRecord("5f2a", "complete") +
                             ", \"b\": " + SnapshotRecord("6b3c", "pending") + "}"});
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});
  server_.SetReply("/v1/iso/list_public",
                   {200, R"({"204515": {"ISOID": 204515, "name": "Netinst", "description": "N"},
                             "204518": {"ISOID": 204518, "name": "Rescue", "description": "R"}})"});

  // Only the second record is pending, so exactly one matches and the lookup succeeds.
  ResourceData s = snapshot.Lookup("status", "pending");
  ASSERT_FALSE(dataSourceNimboSnapshot().Read(s, meta_));
  EXPECT_EQ(s.Id(), "6b3c");
  EXPECT_EQ(s.GetString("size"), "26843545600");
  EXPECT_EQ(s.GetString("os_id"), "230");

  ResourceData i = iso.Lookup("size", "123456");  // an integer key, rendered in decimal
  ASSERT_FALSE(dataSourceNimboIsoPrivate().Read(i, meta_));
  EXPECT_EQ(i.Id(), "42");
  EXPECT_EQ(i.GetInt("size"), 123456);
  EXPECT_EQ(i.GetString("md5sum"), "d41d8cd9");

  // Filters use the service's field names, such as ISOID here and OSID below, not attribute names
  // like os_id. The number is matched against the filter's text.
  ResourceData p = iso_public.Lookup("ISOID", "204518");
  ASSERT_FALSE(dataSourceNimboIsoPublic().Read(p, meta_));
  EXPECT_EQ(p.Id(), "204518");
  EXPECT_EQ(p.GetString("name"), "Rescue");
  EXPECT_EQ(p.GetString("description"), "R");

  // The ways a lookup fails. Both snapshots have OSID 230, so two match; the only private ISO is
  // "complete", so none is pending; and the public listing itself fails.
  struct Case {
    std::string name;
    tfsdk::schema::Resource source;
    const Shape* shape;
    std::string key, value, message;
  } cases[] = {
      {"several", dataSourceNimboSnapshot(), &snapshot, "OSID", "230",
       "your search returned too many results. Please refine your search to be more specific"},
      {"none", dataSourceNimboIsoPrivate(), &iso, "status", "pending", "no results were found"},
      {"list fails", dataSourceNimboIsoPublic(), &iso_public, "name", "x",
       "Error getting public ISOs: down"},
  };
  // Must come after the successful public lookup and before the loop, whose last case expects this
  // reply. The first two cases still use the good listings set at the top.
  server_.SetReply("/v1/iso/list_public", {503, "down"});
  for (const auto& c : cases) {
    ResourceData d = c.shape->Lookup(c.key, c.value);
    EXPECT_EQ(c.source.Read(d, meta_).message(), c.message) << c.name;
  }
  // From here the other two listings fail as well. The filter values no longer matter, because the
  // error is returned before there is anything to select from.
  server_.SetReply("/v1/snapshot/list", {503, "down"});
  server_.SetReply("/v1/iso/list", {503, "down"});
  ResourceData sf = snapshot.Lookup("status", "pending");
  EXPECT_EQ(dataSourceNimboSnapshot().Read(sf, meta_).message(), "error getting snapshots: down");
  ResourceData pf = iso.Lookup("status", "pending");
  EXPECT_EQ(dataSourceNimboIsoPrivate().Read(pf, meta_).message(),
            "Error getting private ISOs: down");
}

}  // namespace
}  // namespace nimbo
