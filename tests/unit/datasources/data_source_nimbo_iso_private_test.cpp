// The nimbo_iso_private data source against a local server: the one
// image its filter selects, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbo/data_sources.h"
#include "tests/unit/resources/fixture.h"

namespace nimbo {
namespace {

using testing::Kind;
using tfsdk::schema::ResourceData;

std::string IsoList(int64_t id, const std::string& status) {
  const std::string n = std::to_string(id);
  return "{\"" + n + "\": {\"ISOID\": " + n +
         R"(, "date_created": "2026-01-02 03:04:05", "filename": "boot.iso",
             "size": 123456, "md5sum": "d41d8cd9", "sha512sum": "cf83e135",
             "status": ")" +
         status + "\"}}";
}

class IsoPrivateLookup : public testing::ServerTest {};

TEST_F(IsoPrivateLookup, SelectsOneImageByFilter) {
  const Kind iso(dataSourceNimboIsoPrivate());
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});

  ResourceData i = iso.ForFilter("size", {"123456"});  // an integer key, rendered in decimal
  ASSERT_FALSE(dataSourceNimboIsoPrivate().Read(i, meta_));
  EXPECT_EQ(i.Id(), "42");
  EXPECT_EQ(i.GetInt("size"), 123456);
  EXPECT_EQ(i.GetString("md5sum"), "d41d8cd9");

  ResourceData none = iso.ForFilter("status", {"pending"});
  EXPECT_EQ(dataSourceNimboIsoPrivate().Read(none, meta_).message(), "no results were found");

  server_.SetReply("/v1/iso/list", {503, "down"});
  ResourceData pf = iso.ForFilter("status", {"pending"});
  EXPECT_EQ(dataSourceNimboIsoPrivate().Read(pf, meta_).message(),
            "Error getting private ISOs: down");
}

}  // namespace
}  // namespace nimbo
