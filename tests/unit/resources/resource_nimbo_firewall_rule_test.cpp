// The nimbo_firewall_rule resource: its schema, the rule checks (at
// validation and before a create), the port text of listed rules, and the
// callbacks against a local server: what each sends, what read writes and
// when it drops the rule, and import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_firewall_rule.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Kept for the whole run through a pointer that is not deleted, so the tests can share one
// constant object without caring about destruction order at exit.
const Kind& Rule() {
  static const Kind* k = new Kind(resourceNimboFirewallRule());
  return *k;
}

// R required, O optional, C computed, N forces replacement.
TEST(FirewallRuleSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  const std::vector<Row> rows = {
      {"firewall_group_id", V::kString, "R N"},
      {"protocol", V::kString, "R N"},
      {"network", V::kString, "R N"},
      {"from_port", V::kInt, "O N"},
      {"to_port", V::kInt, "O N"},
      {"notes", V::kString, "O N"},
      {"ip_type", V::kString, "C"},
  };
  const tfsdk::schema::Resource resource = resourceNimboFirewallRule();
  // Catches attributes that the table lacks; the loop catches the ones that the schema lacks.
  EXPECT_EQ(resource.Schema.size(), rows.size());
  for (const auto& row : rows) {
    ASSERT_EQ(resource.Schema.count(row.name), 1u) << row.name;
    EXPECT_EQ(resource.Schema.at(row.name).Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(resource.Schema.at(row.name), "ROCNX"), row.flags) << row.name;
  }
  EXPECT_TRUE(resource.Importer);
  // Every attribute a user can set forces replacement, so no change is left for an update callback
  // to carry out. An attribute without N would need one.
  EXPECT_FALSE(resource.Update);
}

TEST(FirewallRuleSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboFirewallRule()).message(), "");
}

TEST(SplitFirewallRule, PortTextOfListedRules) {
  // A port of 0 stands for none, so "22" gives 22 and 0. The text is split at its dashes and each
  // piece trimmed: "8000 - 9000" gives 8000 and 9000, while "22-x" fails on its second piece. The
  // em space row is written as two literals because a hex escape takes in all hex digits that
  // follow, and \x83 would swallow the 8000.
  struct Case {
    std::string text;
    int64_t from, to;
    std::string error;  // "" : none
  } cases[] = {
      {"", 0, 0, ""},
      {"-", 0, 0, ""},
      {" - ", 0, 0, ""},
      {"\t-\xC2\xA0", 0, 0, ""},  // Unicode white space around the dash
      {"22", 22, 0, ""},
      {" 22 ", 22, 0, ""},
      {"+22", 22, 0, ""},
      {"8000-9000", 8000, 9000, ""},
      {"8000 - 9000", 8000, 9000, ""},
      {"\xE2\x80\x83"
       "8000 -9000\xE3\x80\x80",
       8000, 9000, ""},
      {"1-2-3", 0, 0, ""},  // three pieces: nothing, and no error
      {"--", 0, 0, ""},
      {"ssh", 0, 0, "invalid integer \"ssh\""},
      {"22-x", 0, 0, "invalid integer \"x\""},
      {"-22", 0, 0, "invalid integer \"\""},  // the dash splits before the sign is seen
      {"22:23", 0, 0, "invalid integer \"22:23\""},
      {"99999999999999999999", 0, 0, "integer out of range \"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    auto got = splitFirewallRule(c.text);
    // A failed result holds no pair, so the row ends after its message is compared; the from and
    // to of such rows are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, std::make_pair(c.from, c.to)) << c.text;
  }
}

const Attrs kTcp = {{"firewall_group_id", Value::String("fw1")},
                    {"protocol", Value::String("tcp")},
                    {"network", Value::String("10.0.0.5/24")},
                    {"from_port", Value::Int(22)}};

// Takes base by value, so kTcp stays as it is for the next row. An attribute in both takes its
// value from changes, and a new one is added: kTcp with from_port 8000 and to_port 9000 keeps its
// group, protocol and network.
Attrs With(Attrs base, const Attrs& changes) {
  for (const auto& [k, v] : changes) base[k] = v;
  return base;
}

TEST(FirewallRuleChecks, WhatACreateSends) {
  // The address family follows from the network, not from the configuration: 2001:DB8:0:0::1/48 is
  // masked and respelled as 2001:db8::/48 and gives v6. A range is sent with a colon, unlike the
  // dash in listed rules. For icmp the port is empty even when ports are configured.
  struct Case {
    std::string name;
    Attrs config;
    std::string port, network, ip_type;
  } cases[] = {
      {"single port, host bits cleared", kTcp, "22", "10.0.0.0/24", "v4"},
      {"range", With(kTcp, {{"from_port", Value::Int(8000)}, {"to_port", Value::Int(9000)}}),
       "8000:9000", "10.0.0.0/24", "v4"},
      {"to_port 0 is a single port", With(kTcp, {{"to_port", Value::Int(0)}}), "22", "10.0.0.0/24",
       "v4"},
      {"udp", With(kTcp, {{"protocol", Value::String("udp")}}), "22", "10.0.0.0/24", "v4"},
      {"icmp drops the ports",
       With(kTcp, {{"protocol", Value::String("icmp")}, {"to_port", Value::Int(30)}}), "",
       "10.0.0.0/24", "v4"},
      {"icmp without ports",
       With(kTcp,
            {{"protocol", Value::String("icmp")}, {"from_port", Value::Null(Type::Number())}}),
       "", "10.0.0.0/24", "v4"},
      {"IPv6 in canonical form", With(kTcp, {{"network", Value::String("2001:DB8:0:0::1/48")}}),
       "22", "2001:db8::/48", "v6"},
      {"everywhere", With(kTcp, {{"network", Value::String("0.0.0.0/0")}}), "22", "0.0.0.0/0",
       "v4"},
  };
  for (const auto& c : cases) {
    auto r = firewallRuleCreateRequest(Rule().ForCreate(c.config));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->GroupID, "fw1") << c.name;
    EXPECT_EQ(r->Port, c.port) << c.name;
    EXPECT_EQ(r->Network, c.network) << c.name;
    EXPECT_EQ(r->IPType, c.ip_type) << c.name;
    // What a create accepts must also pass validation, or a good configuration would be turned
    // down before it gets to the create.
    EXPECT_TRUE(validateFirewallRuleConfig(Rule().ForLookup(c.config)).empty()) << c.name;
  }
}

// Refused before any request, and already at validation on the attribute.
TEST(FirewallRuleChecks, RefusedConfigurations) {
  const std::string no_port =
      "\"tcp\" requires at requires at least from_port or from_port and to_port";
  // A from_port of 0 is refused just like a missing one, and to_port 80 alone does not make up for
  // it. The protocol is compared as written, so "TCP" is refused instead of being lowered.
  struct Case {
    Attrs config;
    std::string message;  // what the create returns: the first check that fails
    std::vector<std::pair<std::string, std::string>> at_validation;  // attribute, message
  } cases[] = {
      {With(kTcp, {{"network", Value::String("10.0.0.5")}}),
       "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: 10.0.0.5",
       {{"network",
         "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: 10.0.0.5"}}},
      {With(kTcp, {{"network", Value::String("10.0.0.0/40")}}),
       "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: 10.0.0.0/40",
       {{"network",
         "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: 10.0.0.0/40"}}},
      {With(kTcp, {{"protocol", Value::String("TCP")}}),
       "\"TCP\" is required to be all lowercase",
       {{"protocol", "\"TCP\" is required to be all lowercase"}}},
      {With(kTcp, {{"protocol", Value::String("Udp\n")}}),
       "\"Udp\\n\" is required to be all lowercase",
       {{"protocol", "\"Udp\\n\" is required to be all lowercase"}}},
      {With(kTcp, {{"from_port", Value::Null(Type::Number())}, {"to_port", Value::Int(80)}}),
       no_port,
       {{"from_port", no_port}}},
      {With(kTcp, {{"from_port", Value::Int(0)}}), no_port, {{"from_port", no_port}}},
      {With(kTcp, {{"protocol", Value::String("udp")}, {"from_port", Value::Int(0)}}),
       "\"udp\" requires at requires at least from_port or from_port and to_port",
       {{"from_port", "\"udp\" requires at requires at least from_port or from_port and to_port"}}},
      // Every check that fails is shown at validation; the create stops at the first.
      {With(kTcp, {{"network", Value::String("x")}, {"protocol", Value::String("ICMP")}}),
       "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: x",
       {{"network", "Error parsing \"cidr_block\" for firewall rule: invalid CIDR address: x"},
        {"protocol", "\"ICMP\" is required to be all lowercase"}}},
  };
  for (const auto& c : cases) {
    auto r = firewallRuleCreateRequest(Rule().ForCreate(c.config));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    std::vector<std::pair<std::string, std::string>> got;
    // The errors are compared in order as well as by content: in the last row the one on network
    // has to come before the one on protocol.
    for (const auto& e : validateFirewallRuleConfig(Rule().ForLookup(c.config))) {
      got.emplace_back(e.Attribute, e.Message);
    }
    EXPECT_EQ(got, c.at_validation) << c.message;
  }
}

TEST(FirewallRuleChecks, ValidationSkipsWhatIsNotKnownYet) {
  const Value unknown_string = Value::Unknown(Type::String());
  const Value unknown_number = Value::Unknown(Type::Number());
  // A check is skipped when a value it depends on is unknown, while the others still run. With an
  // unknown protocol, from_port 0 gives no error, since whether ports are needed hangs on the
  // protocol. With an unknown network, the same from_port 0 on a tcp rule still gives one.
  struct Case {
    Attrs config;
    size_t errors;
  } cases[] = {
      {With(kTcp, {{"network", unknown_string}}), 0},
      {With(kTcp, {{"protocol", unknown_string}, {"from_port", Value::Int(0)}}), 0},
      {With(kTcp, {{"from_port", unknown_number}}), 0},
      {With(kTcp, {{"from_port", unknown_number}, {"protocol", Value::String("Tcp")}}), 1},
      {With(kTcp, {{"network", unknown_string}, {"from_port", Value::Int(0)}}), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateFirewallRuleConfig(Rule().ForLookup(c.config)).size(), c.errors);
  }
}

TEST(FirewallRuleImportID, GroupAndRuleNumber) {
  // The group may be any of these texts, but the number has to be plain digits within the integer
  // range, so -1 and the twenty-digit number are refused. It is handed back as text, ready to
  // serve as the ID.
  struct Case {
    std::string id;
    bool ok;
    std::string group, number;
  } cases[] = {
      {"fw1:7", true, "fw1", "7"}, {"1a2b3c4d:12", true, "1a2b3c4d", "12"},
      {"7", false, "", ""},        {"fw1:", false, "", ""},
      {":7", false, "", ""},       {"fw1:x", false, "", ""},
      {"fw1:-1", false, "", ""},   {"fw1:99999999999999999999", false, "", ""},
  };
  for (const auto& c : cases) {
    // Fresh strings for each row, so the checks also show that a refused ID fills in neither part:
    // "fw1:" leaves the group empty although it could be read.
    std::string group, number;
    EXPECT_EQ(splitFirewallRuleImportID(c.id, group, number), c.ok) << c.id;
    EXPECT_EQ(group, c.group) << c.id;
    EXPECT_EQ(number, c.number) << c.id;
  }
}

// The server member is new for each test, so requests and replies set in one do not reach another.
// SetUp must have pointed meta_ at it before Run is used.
class FirewallRuleCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { meta_ = testing::MetaFor(server_.url()); }

  // "METHOD path query-or-body" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) {
      // Picks the part that carries the parameters: the body for a POST, the query string
      // otherwise.
      out.push_back(r.method + " " + r.path + " " + (r.method == "POST" ? r.body : r.query));
    }
    return out;
  }
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  testing::FakeAPI server_;
  tfsdk::schema::Meta meta_;
  tfsdk::schema::Resource rule_ = resourceNimboFirewallRule();
};

const std::string kRuleList = "GET /v1/firewall/rule_list ";

TEST_F(FirewallRuleCallbacks, RuleCreateSendsTheMaskedNetworkAndKeepsTheConfiguredText) {
  server_.SetReply("/v1/firewall/rule_create", {200, R"({"rulenumber":3})"});
  server_.SetReply("/v1/firewall/rule_list",
                   {200, R"({"3":{"rulenumber":3,"action":"accept","protocol":"tcp",
                     "port":"8000 - 9000","subnet":"10.0.0.0","subnet_size":24,"notes":""}})"});
  ResourceData d = Rule().ForCreate(
      With(kTcp, {{"from_port", Value::Int(8000)}, {"to_port", Value::Int(9000)}}));
  ASSERT_FALSE(Run(rule_.Create, d));
  EXPECT_EQ(d.Id(), "3");
  // The listing is asked for by family, so Create has to work out ip_type from the network before
  // it reads back. The unset notes are left out of the request altogether.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "POST /v1/firewall/rule_create FIREWALLGROUPID=fw1&direction=in&"
                         "ip_type=v4&port=8000%3A9000&protocol=tcp&subnet=10.0.0.0&subnet_size=24",
                         kRuleList + "FIREWALLGROUPID=fw1&direction=in&ip_type=v4"}));
  EXPECT_EQ(d.GetString("ip_type"), "v4");
  EXPECT_EQ(d.GetString("network"), "10.0.0.5/24");  // the same network as listed
  EXPECT_EQ(d.GetInt("from_port"), 8000);
  EXPECT_EQ(d.GetInt("to_port"), 9000);
}

// A rule the service does not list yet right after its create keeps the
// number the create gave (it exists at the service) and the planned values.
TEST_F(FirewallRuleCallbacks, RuleCreateKeepsARuleNotListedYet) {
  server_.SetReply("/v1/firewall/rule_create", {200, R"({"rulenumber":3})"});
  // The same empty listing makes a plain Read clear the ID. Create must not let that happen here,
  // or the new rule would exist at the service with nothing in state to manage it.
  server_.SetReply("/v1/firewall/rule_list", {200, "[]"});
  ResourceData d = Rule().ForCreate(
      With(kTcp, {{"from_port", Value::Int(8000)}, {"to_port", Value::Int(9000)}}));
  ASSERT_FALSE(Run(rule_.Create, d));
  EXPECT_EQ(d.Id(), "3");
  EXPECT_EQ(d.GetInt("from_port"), 8000);
  // Neither configured nor listed here, so this value has to come from what Create derived from
  // the network.
  EXPECT_EQ(d.GetString("ip_type"), "v4");
}

TEST_F(FirewallRuleCallbacks, RuleCreateFailures) {
  // A refused configuration sends nothing.
  ResourceData bad = Rule().ForCreate(With(kTcp, {{"protocol", Value::String("TCP")}}));
  EXPECT_EQ(Run(rule_.Create, bad).message(), "\"TCP\" is required to be all lowercase");
  // Has to be checked before the second create below, which adds a request to the same log.
  EXPECT_TRUE(server_.received().empty());

  server_.SetReply("/v1/firewall/rule_create", {400, "Firewall group not found"});
  ResourceData d = Rule().ForCreate(kTcp);
  EXPECT_EQ(Run(rule_.Create, d).message(),
            "Err creating firewall group : Firewall group not found");
  // With no ID set, the failed create leaves no rule behind in state.
  EXPECT_EQ(d.Id(), "");
}

// What read writes from a listed rule 3, stored as a v4 rule of group fw1.
TEST_F(FirewallRuleCallbacks, RuleReadWritesTheListedRule) {
  struct Case {
    std::string name;
    std::string stored_network;
    std::string listed;  // the members of the listing
    std::string network, ip_type;
    int64_t from, to;
  } cases[] = {
      {"same network, host bits kept", "10.0.0.5/24",
       R"("3":{"rulenumber":3,"protocol":"tcp","port":"22","subnet":"10.0.0.0","subnet_size":24})",
       "10.0.0.5/24", "v4", 22, 0},
      {"another network", "10.0.0.5/24",
       R"("3":{"rulenumber":3,"protocol":"tcp","port":"22","subnet":"10.1.0.0","subnet_size":16})",
       "10.1.0.0/16", "v4", 22, 0},
      {"IPv6 in another spelling", "2001:DB8:0::/64",
       R"("3":{"rulenumber":"3","protocol":"udp","port":"1 - 2","subnet":"2001:db8::","subnet_size":"64"})",
       "2001:DB8:0::/64", "v6", 1, 2},
      {"a stored network that is not CIDR", "",
       R"("3":{"rulenumber":3,"protocol":"icmp","port":"-","subnet":"2001:db8::","subnet_size":32})",
       "2001:db8::/32", "v6", 0, 0},
      {"no network listed: the stored one stays", "10.0.0.5/24",
       R"("3":{"rulenumber":3,"protocol":"gre","port":""})", "10.0.0.5/24", "v4", 0, 0},
      {"among other rules", "0.0.0.0/0",
       R"("1":{"rulenumber":1,"protocol":"udp","port":"53","subnet":"10.0.0.0","subnet_size":8},
          "3":{"rulenumber":3,"protocol":"tcp","port":"443","subnet":"0.0.0.0","subnet_size":0})",
       "0.0.0.0/0", "v4", 443, 0},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/firewall/rule_list", {200, "{" + c.listed + "}"});
    // No ports or protocol are stored, so the ports checked below are either the listed ones or
    // the 0 of an unset attribute.
    ResourceData d = Rule().Stored({{"firewall_group_id", Value::String("fw1")},
                                    {"network", Value::String(c.stored_network)},
                                    {"ip_type", Value::String("v4")}},
                                   "3");
    ASSERT_FALSE(Run(rule_.Read, d)) << c.name;
    EXPECT_EQ(d.Id(), "3") << c.name;
    EXPECT_EQ(d.GetString("network"), c.network) << c.name;
    EXPECT_EQ(d.GetString("ip_type"), c.ip_type) << c.name;
    EXPECT_EQ(d.GetInt("from_port"), c.from) << c.name;
    EXPECT_EQ(d.GetInt("to_port"), c.to) << c.name;
    // Read uses the stored group to ask for the listing but does not write it back; an import is
    // the case where it has to.
    EXPECT_EQ(d.written().count("firewall_group_id"), 0u) << c.name;
  }
  // The request uses the stored v4 even when the listed subnet turns out to be IPv6.
  EXPECT_EQ(Calls().back(), kRuleList + "FIREWALLGROUPID=fw1&direction=in&ip_type=v4");
}

// Only tcp and udp rules carry ports: an icmp or gre rule is listed with
// none, and the stored (configured) ports stay, so that the next plan does
// not replace the rule; tcp and udp rules record what is listed.
TEST_F(FirewallRuleCallbacks, RuleReadKeepsTheConfiguredPortsOfAProtocolWithoutPorts) {
  // The stored ports are 22 and 30 in every case. An icmp rule listed with "" or "-" keeps both,
  // whereas tcp listed with "" gets 0 and 0, and tcp listed with "80" gets 80 and 0, so the old
  // to_port must be cleared too.
  struct Case {
    std::string protocol, port;
    int64_t from, to;
  } cases[] = {
      {"icmp", "", 22, 30}, {"icmp", "-", 22, 30}, {"gre", "", 22, 30},
      {"tcp", "", 0, 0},    {"udp", "-", 0, 0},    {"tcp", "80", 80, 0},
  };
  for (const auto& c : cases) {
    // The JSON is put together from raw strings that end at )" so the quote just before each
    // closing parenthesis belongs to the JSON and opens the value that is added next.
    server_.SetReply("/v1/firewall/rule_list",
                     {200, R"({"3":{"rulenumber":3,"protocol":")" + c.protocol + R"(","port":")" +
                               c.port + R"(","subnet":"10.0.0.0","subnet_size":24}})"});
    ResourceData d = Rule().Stored({{"firewall_group_id", Value::String("fw1")},
                                    {"protocol", Value::String(c.protocol)},
                                    {"network", Value::String("10.0.0.0/24")},
                                    {"from_port", Value::Int(22)},
                                    {"to_port", Value::Int(30)},
                                    {"ip_type", Value::String("v4")}},
                                   "3");
    const std::string name = c.protocol + " \"" + c.port + "\"";
    ASSERT_FALSE(Run(rule_.Read, d)) << name;
    EXPECT_EQ(d.GetInt("from_port"), c.from) << name;
    EXPECT_EQ(d.GetInt("to_port"), c.to) << name;
  }
}

TEST_F(FirewallRuleCallbacks, RuleReadDropsAnUnlistedRuleAndFailsOnBadReplies) {
  // A rule that is not listed is dropped quietly, but a reply that cannot be used keeps ID 3 and
  // reports an error, so a bad answer does not lose the rule. A subnet_size of 40 is such a reply,
  // as an IPv4 prefix ends at 32. Some of the messages name the group and one names the rule
  // number.
  struct Case {
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {{200, "[]"}, "", ""},
      {{200, R"({"4":{"rulenumber":4,"subnet":"10.0.0.0","subnet_size":8}})"}, "", ""},
      // The group is gone, and the rule with it.
      {{400, "Firewall group not found"}, "", ""},
      {{500, "try later"}, "Error getting firewall rule fw1: try later", "3"},
      {{200, R"({"3":{"rulenumber":3,"subnet":"10.0.0.0","subnet_size":40}})"},
       "Error getting firewall rule fw1: an issue has occurred while parsing subnet",
       "3"},
      {{200, R"({"3":{"rulenumber":3,"port":"ssh","subnet":"10.0.0.0","subnet_size":8}})"},
       "Error parsing port range for firewall rule (3): invalid integer \"ssh\"",
       "3"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/firewall/rule_list", c.reply);
    ResourceData d = Rule().Stored(
        {{"firewall_group_id", Value::String("fw1")}, {"ip_type", Value::String("v4")}}, "3");
    EXPECT_EQ(Run(rule_.Read, d).message(), c.message) << c.reply.body;
    EXPECT_EQ(d.Id(), c.id_after) << c.reply.body;
  }
}

TEST_F(FirewallRuleCallbacks, RuleImportByGroupAndNumber) {
  server_.SetReply("/v1/firewall/rule_list",
                   {200, R"({"7":{"rulenumber":7,"protocol":"tcp","port":"22","notes":"ssh",
                     "subnet":"192.0.2.0","subnet_size":24}})"});
  // An import arrives as a Read with nothing stored but the combined ID, so Read itself has to
  // split it and fill in the group and the family.
  ResourceData d = Rule().Stored({}, "fw1:7");
  ASSERT_FALSE(Run(rule_.Read, d));
  // The ID shrinks to the bare number, the form that later reads and deletes expect, with the
  // group now in its own attribute.
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.GetString("firewall_group_id"), "fw1");
  EXPECT_EQ(d.GetString("ip_type"), "v4");
  EXPECT_EQ(d.GetString("network"), "192.0.2.0/24");
  EXPECT_EQ(d.GetString("notes"), "ssh");
  // One request is enough here: the rule is found among the v4 rules, so v6 is not asked for.
  EXPECT_EQ(Calls(),
            std::vector<std::string>{kRuleList + "FIREWALLGROUPID=fw1&direction=in&ip_type=v4"});

  // Not among either family's rules: looked for in both, then gone.
  ResourceData missing = Rule().Stored({}, "fw1:8");
  ASSERT_FALSE(Run(rule_.Read, missing));
  EXPECT_EQ(missing.Id(), "");
  // Taken once into a variable because both iterators below must come from the same vector, and
  // each call of Calls() returns a new one. The last two entries belong to this second import.
  auto calls = Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{kRuleList + "FIREWALLGROUPID=fw1&direction=in&ip_type=v4",
                                      kRuleList + "FIREWALLGROUPID=fw1&direction=in&ip_type=v6"}));

  // A bare number names no group: the listing of an empty group decides.
  server_.SetReply("/v1/firewall/rule_list", {400, "Firewall group not found"});
  // Without a colon the ID is not split, so group and family are both empty in the request. The
  // reply that drops a rule whose group is known is reported as an error here, which tells the
  // user that the import found nothing.
  ResourceData bare = Rule().Stored({}, "7");
  EXPECT_EQ(Run(rule_.Read, bare).message(),
            "Error getting firewall rule : Firewall group not found");
  EXPECT_EQ(Calls().back(), kRuleList + "FIREWALLGROUPID=&direction=in&ip_type=");
}

TEST_F(FirewallRuleCallbacks, RuleDelete) {
  // The group comes from the attribute and the rule number from the ID; the request needs both.
  ResourceData d = Rule().Stored({{"firewall_group_id", Value::String("fw1")}}, "3");
  ASSERT_FALSE(Run(rule_.Delete, d));
  EXPECT_EQ(Calls(), std::vector<std::string>{
                         "POST /v1/firewall/rule_delete FIREWALLGROUPID=fw1&rulenumber=3"});
  // Unlike a read, a delete does not take "not found" as already gone: the refusal is passed on
  // with the rule number.
  server_.SetReply("/v1/firewall/rule_delete", {400, "Firewall rule not found"});
  EXPECT_EQ(Run(rule_.Delete, d).message(),
            "Error destroying firewall rule 3: Firewall rule not found");
}

}  // namespace
}  // namespace nimbo
