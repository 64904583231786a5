// The nimbo_firewall_group resource: its schema and the callbacks against
// a local server: what each sends, what read writes and when it drops the
// group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_firewall_group.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Built on the first call and not deleted, so no destructor order matters at exit. The tests share
// it as a constant, which keeps one from changing it for another.
const Kind& Group() {
  static const Kind* k = new Kind(resourceNimboFirewallGroup());
  return *k;
}

// R required, O optional, C computed, N forces replacement.
TEST(FirewallGroupSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  const std::vector<Row> rows = {
      {"description", V::kString, "O"},   {"date_created", V::kString, "C"},
      {"date_modified", V::kString, "C"}, {"instance_count", V::kInt, "C"},
      {"rule_count", V::kInt, "C"},       {"max_rule_count", V::kInt, "C"},
  };
  const tfsdk::schema::Resource resource = resourceNimboFirewallGroup();
  // With the per-row checks below, equal sizes mean that the schema holds these attributes and no
  // others: one added without a row fails here.
  EXPECT_EQ(resource.Schema.size(), rows.size());
  for (const auto& row : rows) {
    ASSERT_EQ(resource.Schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(resource.Schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(resource.Schema.at(row.name), "ROCNX"), row.flags) << row.name;
  }
  EXPECT_TRUE(resource.Importer);
}

TEST(FirewallGroupSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboFirewallGroup()).message(), "");
}

// GoogleTest makes a new fixture object for each test, so a test starts with its own server and
// request log. SetUp ties meta_ to that server's address and has to run before a callback gets
// meta_ through Run.
class FirewallGroupCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { meta_ = testing::MetaFor(server_.url()); }

  // "METHOD path query-or-body" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) {
      // A POST is logged by its body and other methods by their query, so a query string on a POST
      // would not show in the comparisons.
      out.push_back(r.method + " " + r.path + " " + (r.method == "POST" ? r.body : r.query));
    }
    return out;
  }
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  testing::FakeAPI server_;
  tfsdk::schema::Meta meta_;
  tfsdk::schema::Resource group_ = resourceNimboFirewallGroup();
};

const char* kGroupReply = R"({"fw1":{"FIREWALLGROUPID":"fw1","description":"web",
  "date_created":"2024-01-01 00:00:00","date_modified":"2024-01-02 00:00:00",
  "instance_count":1,"rule_count":3,"max_rule_count":50}})";

TEST_F(FirewallGroupCallbacks, GroupCreateSendsTheDescriptionAndReadsBack) {
  server_.SetReply("/v1/firewall/group_create", {200, R"({"FIREWALLGROUPID":"fw1"})"});
  server_.SetReply("/v1/firewall/group_list", {200, kGroupReply});
  // No description is configured, yet the request must still carry an empty "description=". The
  // computed attributes checked below can come only from the listing, as the create reply holds
  // nothing but the ID.
  ResourceData d = Group().ForCreate({});
  ASSERT_FALSE(Run(group_.Create, d));
  EXPECT_EQ(d.Id(), "fw1");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/firewall/group_create description=",
                                               "GET /v1/firewall/group_list FIREWALLGROUPID=fw1"}));
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");
  EXPECT_EQ(d.GetString("date_modified"), "2024-01-02 00:00:00");
  EXPECT_EQ(d.GetInt("instance_count"), 1);
  EXPECT_EQ(d.GetInt("rule_count"), 3);
  EXPECT_EQ(d.GetInt("max_rule_count"), 50);

  // A refused create has to leave the ID empty, since a set ID would record a group that was not
  // made.
  server_.SetReply("/v1/firewall/group_create", {400, "no more groups"});
  ResourceData failed = Group().ForCreate({{"description", Value::String("x")}});
  EXPECT_EQ(Run(group_.Create, failed).message(), "Error creating firewall group: no more groups");
  EXPECT_EQ(failed.Id(), "");
}

TEST_F(FirewallGroupCallbacks, GroupReadDropsAGroupThatIsNotFoundOrNotListed) {
  // An empty message means that Read succeeds, and an empty id_after that it cleared the ID, which
  // drops the group from state. The 400 and 412 replies both count as gone, while the 500 is
  // reported and keeps fw1, so a server failure does not lose the group.
  struct Case {
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {{400, "Firewall group not found"}, "", ""},
      {{412, "Group not found."}, "", ""},
      {{500, "boom"}, "Error getting firewall group fw1 : boom", "fw1"},
      // No member for the ID, or another group's: gone, not kept with
      // empty values or the other group's.
      {{200, "[]"}, "", ""},
      {{200, "{}"}, "", ""},
      {{200, R"({"fw2":{"FIREWALLGROUPID":"fw2","description":"db","max_rule_count":50}})"},
       "",
       ""},
      {{200, kGroupReply}, "", "fw1"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/firewall/group_list", c.reply);
    ResourceData d = Group().Stored({{"description", Value::String("web")}}, "fw1");
    EXPECT_EQ(Run(group_.Read, d).message(), c.message) << c.reply.body;
    EXPECT_EQ(d.Id(), c.id_after) << c.reply.body;
    // Nothing of another group reaches the state.
    if (c.id_after.empty()) {
      EXPECT_TRUE(d.written().empty()) << c.reply.body;
    }
  }
  // Relies on the last case above having left kGroupReply as the answer for group_list; a
  // different case at the end of the table would change what this read sees.
  ResourceData d = Group().Stored({{"description", Value::String("old")}}, "fw1");
  ASSERT_FALSE(Run(group_.Read, d));
  EXPECT_EQ(d.GetString("description"), "web");
  EXPECT_EQ(d.GetInt("max_rule_count"), 50);
}

TEST_F(FirewallGroupCallbacks, GroupUpdateChangesTheDescriptionOnlyWhenItChanged) {
  server_.SetReply("/v1/firewall/group_list", {200, kGroupReply});
  // The text "b & c" must go out as b+%26+c, because a bare & would start another parameter.
  // Removing the description is a change too, sent as an empty value; an equal description leaves
  // just the read.
  struct Case {
    std::string name;
    Value old_description, new_description;
    std::vector<std::string> calls;
  } cases[] = {
      {"changed",
       Value::String("a"),
       Value::String("b & c"),
       {"POST /v1/firewall/group_set_description FIREWALLGROUPID=fw1&description=b+%26+c",
        "GET /v1/firewall/group_list FIREWALLGROUPID=fw1"}},
      {"removed",
       Value::String("a"),
       Value::Null(Type::String()),
       {"POST /v1/firewall/group_set_description FIREWALLGROUPID=fw1&description=",
        "GET /v1/firewall/group_list FIREWALLGROUPID=fw1"}},
      {"unchanged",
       Value::String("a"),
       Value::String("a"),
       {"GET /v1/firewall/group_list FIREWALLGROUPID=fw1"}},
  };
  for (const auto& c : cases) {
    // The server's log grows over the cases, so each compares the part after this mark: the first
    // starts at 0 and adds two requests, the second starts at 2.
    const size_t before = server_.received().size();
    ResourceData d(Group().schema, Group().Object({{"description", c.old_description}}),
                   Group().Object({{"description", c.new_description}}),
                   Group().Object({{"description", c.new_description}}));
    d.SetId("fw1");
    ASSERT_FALSE(Run(group_.Update, d)) << c.name;
    auto calls = Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.calls) << c.name;
  }
  // The reply that makes Read drop the group is an error for Update, because the requested change
  // was not made.
  server_.SetReply("/v1/firewall/group_set_description", {400, "Firewall group not found"});
  ResourceData d(Group().schema, Group().Object({{"description", Value::String("a")}}),
                 Group().Object({{"description", Value::String("b")}}),
                 Group().Object({{"description", Value::String("b")}}));
  d.SetId("fw1");
  EXPECT_EQ(Run(group_.Update, d).message(),
            "Error updating firewall group fw1 : Firewall group not found");
}

TEST_F(FirewallGroupCallbacks, GroupDelete) {
  ResourceData d = Group().Stored({}, "fw1");
  ASSERT_FALSE(Run(group_.Delete, d));
  EXPECT_EQ(Calls(),
            std::vector<std::string>{"POST /v1/firewall/group_delete FIREWALLGROUPID=fw1"});
  // The same data is deleted again, so its ID must outlast the first run for the message to name
  // fw1.
  server_.SetReply("/v1/firewall/group_delete", {400, "in use"});
  EXPECT_EQ(Run(group_.Delete, d).message(), "Error destroying firewall group fw1: in use");
}

}  // namespace
}  // namespace nimbo
