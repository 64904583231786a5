// The nimbo_ssh_key resource against a local server: its schema, what each
// callback sends, what the reads write and when they drop the key, and the
// failure messages.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "fixture.h"
#include "nimbo/resource_nimbo_ssh_key.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;

const Kind& SSHKeyKind() {
  static const Kind* k = new Kind(resourceNimboSSHKey());
  return *k;
}

Value S(const char* s) {
  return Value::String(s);
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, X sensitive, W write-only, V validated.
TEST(SSHKeySchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"name", V::kString, "R"},
      {"ssh_key", V::kString, "R"},
      {"date_created", V::kString, "C"},
  };
  const auto& schema = SSHKeyKind().resource.Schema;
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s), row.flags) << row.name;
  }
  EXPECT_EQ(schema.size(), std::size(rows));
  EXPECT_TRUE(SSHKeyKind().resource.Importer);
}

TEST(SSHKeySchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSSHKey()).message(), "");
}

// No text is refused at validation: an empty text is sent at creation,
// where the service judges it (an update that empties one fails, below).
TEST(SSHKeySchema, EmptyTextsAreAcceptedAtValidation) {
  const auto& r = SSHKeyKind().resource;
  EXPECT_FALSE(r.ValidateResource);
  EXPECT_FALSE(r.CustomizeDiff);
  for (const auto& [name, s] : r.Schema) EXPECT_FALSE(s.ValidateFunc) << name;
}

TEST(SSHKeyPlans, ARenameChangesNothingElse) {
  const Kind& key = SSHKeyKind();
  auto plan = tfsdk::schema::PlanChange(key.schema,
                                        key.Object({{"id", S("k1")},
                                                    {"name", S("a")},
                                                    {"ssh_key", S("ssh-rsa A")},
                                                    {"date_created", S("c")}}),
                                        key.Object({{"name", S("b")}, {"ssh_key", S("ssh-rsa A")}}),
                                        &key.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->planned.Get("date_created"), S("c"));
}

class SSHKeyCallbacks : public testing::ServerTest {};

constexpr const char* kKeyList =
    R"({"k2": {"SSHKEYID": "k2", "name": "other", "ssh_key": "ssh-rsa B", "date_created": "d2"},
        "k1": {"SSHKEYID": "k1", "name": "laptop", "ssh_key": "ssh-ed25519 A", "date_created": "d1"}})";

TEST_F(SSHKeyCallbacks, SSHKeyLifecycle) {
  const auto& r = SSHKeyKind().resource;
  server_.SetReply("/v1/sshkey/create", {200, R"({"SSHKEYID": "k1"})"});
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  ResourceData d = SSHKeyKind().ForCreate({{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}});
  ASSERT_FALSE(Run(r.Create, d));
  EXPECT_EQ(d.Id(), "k1");
  EXPECT_EQ(Body("/v1/sshkey/create"), "name=laptop&ssh_key=ssh-ed25519+A");
  EXPECT_EQ(d.GetString("date_created"), "d1");

  ResourceData u =
      SSHKeyKind().ForUpdate({{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
                             {{"name", S("desk")}, {"ssh_key", S("ssh-ed25519 A")}}, "k1");
  ASSERT_FALSE(Run(r.Update, u));
  EXPECT_EQ(Body("/v1/sshkey/update"), "SSHKEYID=k1&name=desk&ssh_key=ssh-ed25519+A");
  // The read after the update stores what the service lists.
  EXPECT_EQ(u.GetString("name"), "laptop");

  ResourceData del = SSHKeyKind().Stored({}, "k1");
  ASSERT_FALSE(Run(r.Delete, del));
  EXPECT_EQ(Body("/v1/sshkey/destroy"), "SSHKEYID=k1");
}

TEST_F(SSHKeyCallbacks, ReadDropsAKeyGoneFromTheList) {
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  ResourceData d = SSHKeyKind().Stored({}, "gone");
  EXPECT_FALSE(Run(SSHKeyKind().resource.Read, d));
  EXPECT_EQ(d.Id(), "");
}

TEST_F(SSHKeyCallbacks, FailureMessages) {
  const Attrs key = {{"name", S("n")}, {"ssh_key", S("ssh-rsa A")}};
  auto create = [](const auto& r) { return r.Create; };
  auto read = [](const auto& r) { return r.Read; };
  auto update = [](const auto& r) { return r.Update; };
  auto del = [](const auto& r) { return r.Delete; };
  struct Row {
    std::function<tfsdk::schema::CrudFunc(const tfsdk::schema::Resource&)> fn;
    std::string path;
    std::string message;
  } rows[] = {
      {create, "/v1/sshkey/create", "Error creating SSH key: boom"},
      {read, "/v1/sshkey/list", "Error getting SSH keys: boom"},
      {update, "/v1/sshkey/update", "Error updating SSH key (x1): boom"},
      {del, "/v1/sshkey/destroy", "Error destroying SSH key (x1): boom"},
  };
  for (const auto& row : rows) {
    server_.SetReply(row.path, {500, "boom"});
    ResourceData d = SSHKeyKind().ForUpdate(key, key, "x1");
    EXPECT_EQ(Run(row.fn(SSHKeyKind().resource), d).message(), row.message) << row.path;
    server_.SetReply(row.path, {200, ""});
  }
}

// An update leaves empty texts out and the service keeps the old ones, so
// emptying one in place fails before any request; a text that was empty
// already (an import, say) may stay empty.
TEST_F(SSHKeyCallbacks, UpdatesRefuseToEmptyATextBeforeSending) {
  struct Case {
    Attrs stored, config;
    std::string message;  // "" : sent
  } cases[] = {
      {{{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("")}, {"ssh_key", S("ssh-ed25519 A")}},
       "Error updating SSH key (x1): `name` cannot be emptied in place, the service would keep "
       "the old name; replace the object instead (terraform apply -replace)"},
      {{{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("laptop")}, {"ssh_key", S("")}},
       "Error updating SSH key (x1): `ssh_key` cannot be emptied in place, the service would "
       "keep the old ssh_key; replace the object instead (terraform apply -replace)"},
      {{{"name", S("")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("")}, {"ssh_key", S("ssh-ed25519 B")}},
       ""},
  };
  server_.SetReply("/v1/sshkey/list", {200, "[]"});
  for (const auto& c : cases) {
    const size_t before = server_.received().size();
    ResourceData d = SSHKeyKind().ForUpdate(c.stored, c.config, "x1");
    tfsdk::Error err = Run(SSHKeyKind().resource.Update, d);
    EXPECT_EQ(err.message(), c.message);
    // Refused: nothing sent. Accepted: the update, then the read.
    EXPECT_EQ(server_.received().size(), before + (c.message.empty() ? 2 : 0)) << c.message;
  }
}

}  // namespace
}  // namespace nimbo
