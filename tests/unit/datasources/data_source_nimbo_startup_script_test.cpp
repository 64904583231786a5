// The nimbo_startup_script data source against a local server: the one
// script its filter selects, and the failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tests/unit/resources/fixture.h"

namespace nimbo {
namespace {

using testing::Kind;
using tfsdk::schema::ResourceData;

class StartupScriptLookup : public testing::ServerTest {};

TEST_F(StartupScriptLookup, SelectsOneRecord) {
  server_.SetReply("/v1/startupscript/list",
                   {200, R"({"3": {"SCRIPTID": 3, "name": "boot", "type": "pxe", "script": "x",
                                   "date_created": "c", "date_modified": "m"},
                             "4": {"SCRIPTID": "4", "name": "other", "type": "boot"}})"});
  struct Case {
    std::string key;
    std::vector<std::string> values;
    std::string error, id;
    std::map<std::string, std::string> attrs;
  } cases[] = {
      // The ID came as a number and matches as text.
      {"SCRIPTID", {"3"}, "", "3", {{"type", "pxe"}, {"script", "x"}, {"date_modified", "m"}}},
  };
  for (const auto& c : cases) {
    const Kind k(dataSourceNimboStartupScript());
    ResourceData d = k.ForFilter(c.key, c.values);
    tfsdk::Error err = Run(k.resource.Read, d);
    EXPECT_EQ(err.message(), c.error) << c.key;
    EXPECT_EQ(d.Id(), c.id) << c.key;
    for (const auto& [name, want] : c.attrs) EXPECT_EQ(d.GetString(name), want) << name;
  }
}

TEST_F(StartupScriptLookup, ListFailure) {
  server_.SetReply("/v1/startupscript/list", {500, "boom"});
  const Kind k(dataSourceNimboStartupScript());
  ResourceData d = k.ForFilter("name", {"x"});
  EXPECT_EQ(Run(k.resource.Read, d).message(), "error getting startup scripts: boom");
}

}  // namespace
}  // namespace nimbo
