// The nimbo_iso_public data source against a local server: the one image
// of the catalog its filter selects, and the failures.
#include <gtest/gtest.h>

#include <string>

#include "nimbo/data_sources.h"
#include "tests/unit/resources/fixture.h"

namespace nimbo {
namespace {

using testing::Kind;
using tfsdk::schema::ResourceData;

class IsoPublicLookup : public testing::ServerTest {};

TEST_F(IsoPublicLookup, SelectsOneImageByFilter) {
  const Kind iso_public(dataSourceNimboIsoPublic());
  server_.SetReply("/v1/iso/list_public",
                   {200, R"({"204515": {"ISOID": 204515, "name": "Netinst", "description": "N"},
                             "204518": {"ISOID": 204518, "name": "Rescue", "description": "R"}})"});

  ResourceData p = iso_public.ForFilter("ISOID", {"204518"});
  ASSERT_FALSE(dataSourceNimboIsoPublic().Read(p, meta_));
  EXPECT_EQ(p.Id(), "204518");
  EXPECT_EQ(p.GetString("name"), "Rescue");
  EXPECT_EQ(p.GetString("description"), "R");

  server_.SetReply("/v1/iso/list_public", {503, "down"});
  ResourceData failing = iso_public.ForFilter("name", {"x"});
  EXPECT_EQ(dataSourceNimboIsoPublic().Read(failing, meta_).message(),
            "Error getting public ISOs: down");
}

}  // namespace
}  // namespace nimbo
