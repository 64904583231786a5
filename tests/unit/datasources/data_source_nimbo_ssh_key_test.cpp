// The nimbo_ssh_key data source against a local server: the one key its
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

class SSHKeyLookup : public testing::ServerTest {};

constexpr const char* kKeyList =
    R"({"k2": {"SSHKEYID": "k2", "name": "other", "ssh_key": "ssh-rsa B", "date_created": "d2"},
        "k1": {"SSHKEYID": "k1", "name": "laptop", "ssh_key": "ssh-ed25519 A", "date_created": "d1"}})";

TEST_F(SSHKeyLookup, SelectsOneRecord) {
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  struct Case {
    std::string key;
    std::vector<std::string> values;
    std::string error, id;
    std::map<std::string, std::string> attrs;
  } cases[] = {
      {"name", {"laptop"}, "", "k1", {{"ssh_key", "ssh-ed25519 A"}, {"date_created", "d1"}}},
      {"SSHKEYID", {"k1", "k2"}, std::string(kTooManyResults), "", {}},
      {"name", {"nobody"}, "no results were found", "", {}},
  };
  for (const auto& c : cases) {
    const Kind k(dataSourceNimboSSHKey());
    ResourceData d = k.ForFilter(c.key, c.values);
    tfsdk::Error err = Run(k.resource.Read, d);
    EXPECT_EQ(err.message(), c.error) << c.key;
    EXPECT_EQ(d.Id(), c.id) << c.key;
    for (const auto& [name, want] : c.attrs) EXPECT_EQ(d.GetString(name), want) << name;
  }
}

TEST_F(SSHKeyLookup, ListFailure) {
  server_.SetReply("/v1/sshkey/list", {500, "boom"});
  const Kind k(dataSourceNimboSSHKey());
  ResourceData d = k.ForFilter("name", {"x"});
  EXPECT_EQ(Run(k.resource.Read, d).message(), "error getting SSH keys: boom");
}

}  // namespace
}  // namespace nimbo
