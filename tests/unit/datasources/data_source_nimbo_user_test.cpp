// The nimbo_user data source against a local server: the one user its
// filter selects, and the failures.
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

class UserLookup : public testing::ServerTest {};

constexpr const char* kUserList =
    R"([{"USERID": "u0", "name": "Other", "email": "o@x", "api_enabled": "yes", "acls": []},
        {"USERID": "u1", "name": "Ann", "email": "a@x", "api_enabled": "yes",
         "acls": ["billing", "dns", "support"]}])";

TEST_F(UserLookup, SelectsOneRecord) {
  server_.SetReply("/v1/user/list", {200, kUserList});
  struct Case {
    std::string key;
    std::vector<std::string> values;
    std::string error, id;
    std::map<std::string, std::string> attrs;
  } cases[] = {
      {"email", {"a@x"}, "", "u1", {{"api_enabled", "yes"}, {"name", "Ann"}}},
      {"api_enabled",
       {"yes"},
       "your search returned too many results : 2. Please refine your search to be more specific",
       "",
       {}},
      {"acls", {"billing"}, "no results were found", "", {}},
  };
  for (const auto& c : cases) {
    const Kind k(dataSourceNimboUser());
    ResourceData d = k.ForFilter(c.key, c.values);
    tfsdk::Error err = Run(k.resource.Read, d);
    EXPECT_EQ(err.message(), c.error) << c.key;
    EXPECT_EQ(d.Id(), c.id) << c.key;
    for (const auto& [name, want] : c.attrs) EXPECT_EQ(d.GetString(name), want) << name;
  }
  const Kind k(dataSourceNimboUser());
  ResourceData d = k.ForFilter("USERID", {"u1"});
  ASSERT_FALSE(Run(k.resource.Read, d));
  EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"billing", "dns", "support"}));
}

TEST_F(UserLookup, ListFailure) {
  server_.SetReply("/v1/user/list", {500, "boom"});
  const Kind k(dataSourceNimboUser());
  ResourceData d = k.ForFilter("name", {"x"});
  EXPECT_EQ(Run(k.resource.Read, d).message(), "Error getting users: boom");
}

}  // namespace
}  // namespace nimbo
