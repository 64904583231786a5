// The nimbo_snapshot resource against a local server: its schema, what
// create sends and waits for, the refresh outcomes, reads that drop a
// vanished snapshot, and the delete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "nimbo/resource_nimbo_snapshot.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// Checks the resource that snapshots a server: its schema, the create that posts, polls until the
// snapshot is complete and then reads it, and the read and delete on their own. Callbacks run
// against a fake server whose replies are set by path beforehand and whose recorded requests show
// what was sent and in which order. The refresh function that the wait polls is also called
// directly, so its single-look outcomes can be matched with the errors create reports. The Kind is
// built once and never deleted, so its references hold until the process ends.
const Kind& SnapshotKind() {
  static const Kind* k = new Kind(resourceNimboSnapshot());
  return *k;
}

// The size and the numeric IDs are JSON strings here, and the tests expect them back as the same
// text. Arguments go in unescaped, so they must hold no quotes.
std::string SnapshotRecord(const std::string& id, const std::string& status) {
  return R"({"SNAPSHOTID": ")" + id + R"(", "date_created": "2026-01-02 03:04:05",
             "description": "nightly", "size": "26843545600", "status": ")" +
         status + R"(", "OSID": "230", "APPID": "0"})";
}
// One entry keyed by its ID; a test makes a snapshot vanish by listing a different ID or an empty
// array.
std::string SnapshotList(const std::string& id, const std::string& status) {
  return "{\"" + id + "\": " + SnapshotRecord(id, status) + "}";
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement.
TEST(SnapshotSchema, AttributesKindsAndFlags) {
  using V = ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"vps_id", V::kString, "R N"},     {"description", V::kString, "O N"},
      {"date_created", V::kString, "C"}, {"size", V::kString, "C"},
      {"status", V::kString, "C"},       {"os_id", V::kString, "C"},
      {"app_id", V::kString, "C"},
  };
  const tfsdk::schema::Resource resource = resourceNimboSnapshot();
  const auto& schema = resource.Schema;
  // Together with the lookup by name below, this catches an attribute added to the schema without
  // a row here.
  EXPECT_EQ(schema.size(), std::size(rows));
  for (const auto& row : rows) {
    // Ends the test on a missing name before at() would throw.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s, "ROCN"), row.flags) << row.name;
    EXPECT_FALSE(s.Sensitive) << row.name;
  }
  EXPECT_FALSE(resource.Update) << "every input forces replacement";
  EXPECT_TRUE(resource.Importer);
  // The listing record has no field for the server, so a read cannot fill vps_id; the read test
  // below finds it empty.
  EXPECT_EQ(resource.UnreadInputs, std::vector<std::string>{"vps_id"});
}

TEST(SnapshotSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSnapshot()).message(), "");
}

class SnapshotCallbacks : public testing::ServerTest {
 protected:
  void SetUp() override {
    testing::ServerTest::SetUp();
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  // Keeps the speedup from leaking into later tests of the same process; unsetting it twice, as
  // after the stop test, does no harm.
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  tfsdk::schema::Resource snapshot_ = resourceNimboSnapshot();
};

TEST_F(SnapshotCallbacks, SnapshotCreateSendsWaitsAndReads) {
  server_.SetReply("/v1/snapshot/create", {200, R"({"SNAPSHOTID": "5f2a"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "complete")});
  ResourceData d = SnapshotKind().ForCreate({{"vps_id", Value::String("576965")}});
  ASSERT_FALSE(Run(snapshot_.Create, d));
  EXPECT_EQ(d.Id(), "5f2a");
  // The GET filtered by SNAPSHOTID is the wait's single look, enough because the status is already
  // complete; the unfiltered GET is the read that fills the attributes.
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
  // The configuration left the description out, so this value comes from the listing.
  EXPECT_EQ(d.GetString("description"), "nightly");

  ResourceData described = SnapshotKind().ForCreate(
      {{"vps_id", Value::String("576965")}, {"description", Value::String("before upgrade")}});
  ASSERT_FALSE(Run(snapshot_.Create, described));
  // The first create made requests 0 to 2, so index 3 is the second create's POST. The space in
  // the description is encoded as a plus.
  EXPECT_EQ(server_.received()[3].body, "SUBID=576965&description=before+upgrade");
}

// A create that fails before it has an ID leaves none in state, while one that fails during the
// wait keeps it, so the existing snapshot is still tracked.
TEST_F(SnapshotCallbacks, SnapshotCreateFailures) {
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
    // A new server per case makes the recorded requests start from zero, so the list count belongs
    // to this case alone; the callback therefore gets a meta for this server's URL.
    FakeAPI server;
    server.SetReply("/v1/snapshot/create", c.create);
    server.SetReply("/v1/snapshot/list", c.list);
    ResourceData d = SnapshotKind().ForCreate({{"vps_id", Value::String("576965")}});
    EXPECT_EQ(snapshot_.Create(d, testing::MetaFor(server.url())).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id) << c.name;
    size_t lists = 0;
    // Adds 1 for each match. The recorded path leaves out the query, so the wait's filtered GET
    // counts as well.
    for (const auto& r : server.received()) lists += r.path == "/v1/snapshot/list";
    EXPECT_EQ(lists, c.list_calls) << c.name;
  }
}

// The listing stays pending for good, so the wait cannot finish by itself. The stop turns it into
// an error, but the ID given by the create reply must survive.
TEST_F(SnapshotCallbacks, StopEndsASnapshotWaitAndKeepsTheID) {
  server_.SetReply("/v1/snapshot/create", {200, R"({"SNAPSHOTID": "5f2a"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "pending")});
  unsetenv("NIMBO_TEST_WAIT_SPEEDUP");  // the real clock: only the stop ends this wait
  std::stop_source stop;
  ResourceData d = SnapshotKind().ForCreate({{"vps_id", Value::String("576965")}});
  // The token has to be attached before Create runs, since the wait learns of the stop through it.
  d.SetStopToken(stop.get_token());
  // Waits for the first recorded request, so the stop comes only once the create has reached the
  // server. The thread is declared after the stop source it refers to, so its destructor joins
  // before that source is destroyed.
  std::jthread stopper([&] {
    while (server_.received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
  });
  EXPECT_EQ(Run(snapshot_.Create, d).message(),
            "Error while waiting for Snapshot 5f2a to be completed: interrupted: the wait for "
            "state to become 'complete' was stopped because the host asked the provider to stop");
  EXPECT_EQ(d.Id(), "5f2a");
}

TEST_F(SnapshotCallbacks, RefreshOutcomes) {
  struct Case {
    std::string name;
    Reply list;
    // Tells a vanished snapshot from a failed look: the first still carries an object with an
    // empty state, the second carries none and has an error.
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
    ResourceData d = SnapshotKind().Stored({}, "5f2a");
    // Builds the refresh function and calls it once, without the wait around it. The empty state
    // of the vanished case is what create reports as unexpected state ''.
    auto r = newSnapStateRefresh(d, meta_)();
    EXPECT_EQ(r.Object.has_value(), c.object) << "snapshot " << c.name;
    EXPECT_EQ(r.State, c.state) << "snapshot " << c.name;
    EXPECT_EQ(r.Err.message(), c.error) << "snapshot " << c.name;
  }
}

TEST_F(SnapshotCallbacks, ReadsFillTheAttributesOrDropTheGoneSnapshot) {
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("5f2a", "complete")});
  ResourceData snap = SnapshotKind().Stored({}, "5f2a");
  ASSERT_FALSE(Run(snapshot_.Read, snap));
  EXPECT_EQ(snap.Id(), "5f2a");
  EXPECT_EQ(snap.GetString("description"), "nightly");
  EXPECT_EQ(snap.GetString("vps_id"), "") << "the service does not report it";

  // One ID that the listing lacks and one that is empty: both end with no ID and no error.
  for (const char* id : {"6b3c", ""}) {
    ResourceData gone = SnapshotKind().Stored({}, id);
    ASSERT_FALSE(Run(snapshot_.Read, gone));
    EXPECT_EQ(gone.Id(), "");
  }

  server_.SetReply("/v1/snapshot/list", {500, "boom"});
  ResourceData failing = SnapshotKind().Stored({}, "5f2a");
  EXPECT_EQ(Run(snapshot_.Read, failing).message(), "Error getting snapshots: boom");
  // A failed listing does not prove the snapshot is gone, so the ID must stay; clearing it would
  // drop a live object from state.
  EXPECT_EQ(failing.Id(), "5f2a");
}

TEST_F(SnapshotCallbacks, Delete) {
  ResourceData snap = SnapshotKind().Stored({}, "5f2a");
  // No reply is set for the destroy path, so the fake server's default answer has to count as
  // success.
  ASSERT_FALSE(Run(snapshot_.Delete, snap));
  const auto sent = server_.received();
  // Guards the index below and shows that no read follows the delete.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path + " " + sent[0].body, "/v1/snapshot/destroy SNAPSHOTID=5f2a");
}

}  // namespace
}  // namespace nimbo
