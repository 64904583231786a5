// The nimbo_backup lookup: every match listed, in order of ID.
#include <gtest/gtest.h>

#include <string>

#include "simulated_provider.h"

namespace nimbo {
namespace {

using testing::DataSources;
using testing::json;
using testing::ReadResult;

TEST_F(DataSources, BackupListsEveryMatchAndTakesTheFirstDescriptionAsID) {
  ReadResult r = Read("nimbo_backup", {{"status", {"complete"}}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.state["id"], "Automatic server backup");
  ASSERT_EQ(r.state["backups"].size(), 3u);
  EXPECT_EQ(r.state["backups"][0], json({{"BACKUPID", "b0a1c2d3e4f50"},
                                         {"date_created", "2024-01-10 04:00:00"},
                                         {"description", "Automatic server backup"},
                                         {"size", "42949672960"},
                                         {"status", "complete"}}));

  r = Read("nimbo_backup", {{"BACKUPID", {"b0a1c2d3e4f52", "nope"}}});
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.state["backups"].size(), 1u);
  EXPECT_EQ(r.state["backups"][0]["size"], "10737418240");
}

TEST_F(DataSources, BackupsAreListedByIDWhateverTheReplyOrder) {
  Fault({{"path", "/v1/backup/list"},
         {"status", 200},
         {"body", R"({"b9": {"BACKUPID": "b9", "description": "later", "status": "complete"},
                      "b1": {"BACKUPID": "b1", "description": "first", "status": "complete"}})"}});
  ReadResult r = Read("nimbo_backup", {{"status", {"complete"}}});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.state["id"], "first");
  ASSERT_EQ(r.state["backups"].size(), 2u);
  EXPECT_EQ(r.state["backups"][0]["BACKUPID"], "b1");
  EXPECT_EQ(r.state["backups"][1]["BACKUPID"], "b9");
  EXPECT_EQ(r.state["backups"][1]["size"], "");  // a missing key is an empty text
}

}  // namespace
}  // namespace nimbo
