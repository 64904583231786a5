// The nimbo_snapshot_from_url resource against a local server: its
// schema, a create that does not wait, a created snapshot the listing
// lacks, and the delete it shares with nimbo_snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "nimbo/resource_nimbo_snapshot_from_url.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// Checks the resource that makes a snapshot from an image URL, first its schema as plain data,
// then its callbacks against the fake server held by the fixture. A callback test sets replies by
// path, builds a ResourceData through the shared Kind, runs one callback, and compares the
// recorded requests, the ID and the attributes. Replies have to be in place before the callback
// runs, because create posts and reads the listing within one call. The Kind is built on first use
// and never deleted, so references to it stay valid until the process ends.
const Kind& FromURLKind() {
  static const Kind* k = new Kind(resourceNimboSnapshotFromURL());
  return *k;
}

// The arguments are spliced into the JSON unescaped, so they must hold no quotes or backslashes.
std::string SnapshotRecord(const std::string& id, const std::string& status) {
  return R"({"SNAPSHOTID": ")" + id + R"(", "date_created": "2026-01-02 03:04:05",
             "description": "nightly", "size": "26843545600", "status": ")" +
         status + R"(", "OSID": "230", "APPID": "0"})";
}
// The listing is an object keyed by the ID, which the record repeats inside; tests write the empty
// listing as an array.
std::string SnapshotList(const std::string& id, const std::string& status) {
  return "{\"" + id + "\": " + SnapshotRecord(id, status) + "}";
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement.
TEST(SnapshotFromURLSchema, AttributesKindsAndFlags) {
  using V = ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"url", V::kString, "R N"},        {"description", V::kString, "C"},
      {"date_created", V::kString, "C"}, {"size", V::kString, "C"},
      {"status", V::kString, "C"},       {"os_id", V::kString, "C"},
      {"app_id", V::kString, "C"},
  };
  const tfsdk::schema::Resource resource = resourceNimboSnapshotFromURL();
  const auto& schema = resource.Schema;
  // Equal sizes plus a lookup of each row by name mean the schema has these attributes and no
  // others.
  EXPECT_EQ(schema.size(), std::size(rows));
  for (const auto& row : rows) {
    // Stops the test here for a missing name, since at() below would throw.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s, "ROCN"), row.flags) << row.name;
    EXPECT_FALSE(s.Sensitive) << row.name;
  }
  EXPECT_FALSE(resource.Update) << "every input forces replacement";
  EXPECT_TRUE(resource.Importer);
  EXPECT_EQ(resource.UnreadInputs, std::vector<std::string>{"url"});
}

TEST(SnapshotFromURLSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSnapshotFromURL()).message(), "");
}

class SnapshotFromURLCallbacks : public testing::ServerTest {
 protected:
  void SetUp() override {
    testing::ServerTest::SetUp();
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  // The variable is process-wide, so leaving it set would speed up waits in later tests too.
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  tfsdk::schema::Resource from_url_ = resourceNimboSnapshotFromURL();
};

// The snapshot is still pending in the listing, yet create succeeds after one unfiltered GET,
// which is the read that fills the state.
TEST_F(SnapshotFromURLCallbacks, SnapshotFromURLDoesNotWait) {
  server_.SetReply("/v1/snapshot/create_from_url", {200, R"({"SNAPSHOTID": "7c1d"})"});
  server_.SetReply("/v1/snapshot/list", {200, SnapshotList("7c1d", "pending")});
  ResourceData d = FromURLKind().ForCreate({{"url", Value::String("https://h/disk.raw")}});
  ASSERT_FALSE(Run(from_url_.Create, d));
  EXPECT_EQ(d.Id(), "7c1d");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/snapshot/create_from_url",
                                               "GET /v1/snapshot/list"}));
  // The URL is form-encoded: each colon becomes %3A and each slash %2F, while the dot stays.
  EXPECT_EQ(server_.received()[0].body, "url=https%3A%2F%2Fh%2Fdisk.raw");
  EXPECT_EQ(d.GetString("status"), "pending");
}

// With nothing listed, status and description can only come from the create reply, so the new ID
// is not lost to a listing that lags behind.
TEST_F(SnapshotFromURLCallbacks, ACreatedImageTheListingLacksKeepsItsIDAndKnownValues) {
  server_.SetReply("/v1/snapshot/create_from_url",
                   {200, R"({"SNAPSHOTID": "7c1d", "status": "pending", "description": "disk"})"});
  server_.SetReply("/v1/snapshot/list", {200, "[]"});
  ResourceData d = FromURLKind().ForCreate({{"url", Value::String("https://h/disk.raw")}});
  ASSERT_FALSE(Run(from_url_.Create, d));
  EXPECT_EQ(d.Id(), "7c1d");
  EXPECT_EQ(d.GetString("status"), "pending");
  EXPECT_EQ(d.GetString("description"), "disk");

  // A plain read of the same listing drops it.
  ResourceData stored = FromURLKind().Stored({}, "7c1d");
  // An empty ID without an error is how a read reports that the object is gone.
  ASSERT_FALSE(Run(from_url_.Read, stored));
  EXPECT_EQ(stored.Id(), "");
}

TEST_F(SnapshotFromURLCallbacks, DeleteFailure) {
  // The reply body ends up as the tail of the message, after the ID.
  server_.SetReply("/v1/snapshot/destroy", {400, "Invalid SNAPSHOTID"});
  ResourceData snap_fails = FromURLKind().Stored({}, "5f2a");
  EXPECT_EQ(Run(from_url_.Delete, snap_fails).message(),
            "Error destroying snapshot (5f2a): Invalid SNAPSHOTID");
}

}  // namespace
}  // namespace nimbo
