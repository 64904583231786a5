// The nimbo_snapshot data source against a local server: the one
// snapshot its filter selects, and the failures.
#include <gtest/gtest.h>

#include <string>

#include "nimbo/data_sources.h"
#include "tests/unit/resources/fixture.h"

namespace nimbo {
namespace {

using testing::Kind;
using tfsdk::schema::ResourceData;

std::string SnapshotRecord(const std::string& id, const std::string& status) {
  return R"({"SNAPSHOTID": ")" + id + R"(", "date_created": "2026-01-02 03:04:05",
             "description": "nightly", "size": "26843545600", "status": ")" +
         status + R"(", "OSID": "230", "APPID": "0"})";
}

class SnapshotLookup : public testing::ServerTest {};

TEST_F(SnapshotLookup, SelectsOneSnapshotByFilter) {
  const Kind snapshot(dataSourceNimboSnapshot());
  server_.SetReply("/v1/snapshot/list",
                   {200, "{\"a\": " + SnapshotRecord("5f2a", "complete") +
                             ", \"b\": " + SnapshotRecord("6b3c", "pending") + "}"});

  ResourceData s = snapshot.ForFilter("status", {"pending"});
  ASSERT_FALSE(dataSourceNimboSnapshot().Read(s, meta_));
  EXPECT_EQ(s.Id(), "6b3c");
  EXPECT_EQ(s.GetString("size"), "26843545600");
  EXPECT_EQ(s.GetString("os_id"), "230");

  ResourceData several = snapshot.ForFilter("OSID", {"230"});
  EXPECT_EQ(dataSourceNimboSnapshot().Read(several, meta_).message(),
            "your search returned too many results. Please refine your search to be more specific");

  server_.SetReply("/v1/snapshot/list", {503, "down"});
  ResourceData sf = snapshot.ForFilter("status", {"pending"});
  EXPECT_EQ(dataSourceNimboSnapshot().Read(sf, meta_).message(), "error getting snapshots: down");
}

}  // namespace
}  // namespace nimbo
