// The firewall group and rule services against a local server: the request
// of every operation, the create form of a rule, the single-group lookup,
// and the two-request listing of rules over both address families.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// Being at namespace scope, it is usable in the Operations lambdas, whose capture lists are empty.
const Context& ctx = Context::Background();

// Used by the fixture and by the rule listing test, which run different servers. The URL check is
// an EXPECT because ASSERT expands to a plain return, which does not compile in a function
// returning a value. After a failure the client is still returned, and the test goes on as failed.
std::unique_ptr<Client> ClientFor(const std::string& url) {
  auto client = NewClient(nullptr, "KEY");
  EXPECT_TRUE(client->SetBaseURL(url).ok());
  client->SetRateLimit(std::chrono::milliseconds(0));
  return client;
}

// Each test has its own server, so a check that no request arrived sees only that test's calls.
class FirewallOps : public ::testing::Test {
 protected:
  void SetUp() override { client_ = ClientFor(server_.url()); }
  const FirewallGroupService& groups() const { return *client_->FirewallGroup; }
  const FireWallRuleService& rules() const { return *client_->FirewallRule; }

  // Must stay ahead of client_: members are destroyed in reverse order, so the client is gone
  // before the server it talks to.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// Lets creates, lists and lookups, which return a Result, share the table with operations that
// return only an Error.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

struct OperationCase {
  std::string name;
  std::function<tfsdk::Error(const Client&)> call;
  std::string method;
  std::string path;
  std::string fields;  // the body of a POST, the query of a GET
};

// Group descriptions are sent even when empty, whereas a rule's empty port and notes are left out
// of its form. In "web & db" the ampersand has to become %26, or it would end the field.
std::vector<OperationCase> Operations() {
  using C = const Client&;
  return {
      {"group Create", [](C c) { return Err(c.FirewallGroup->Create(ctx, "web & db")); }, "POST",
       "/v1/firewall/group_create", "description=web+%26+db"},
      {"group Create, no description", [](C c) { return Err(c.FirewallGroup->Create(ctx, "")); },
       "POST", "/v1/firewall/group_create", "description="},
      {"group Delete", [](C c) { return c.FirewallGroup->Delete(ctx, "fw 1"); }, "POST",
       "/v1/firewall/group_delete", "FIREWALLGROUPID=fw+1"},
      {"group List", [](C c) { return Err(c.FirewallGroup->List(ctx)); }, "GET",
       "/v1/firewall/group_list", ""},
      {"group Get", [](C c) { return Err(c.FirewallGroup->Get(ctx, "fw1")); }, "GET",
       "/v1/firewall/group_list", "FIREWALLGROUPID=fw1"},
      {"group ChangeDescription",
       [](C c) { return c.FirewallGroup->ChangeDescription(ctx, "fw1", ""); }, "POST",
       "/v1/firewall/group_set_description", "FIREWALLGROUPID=fw1&description="},
      {"rule Create, v4 with host bits and a range",
       [](C c) {
         return Err(c.FirewallRule->Create(ctx, "fw1", "tcp", "8000:9000", "192.168.1.7/16", "n"));
       },
       "POST", "/v1/firewall/rule_create",
       "FIREWALLGROUPID=fw1&direction=in&ip_type=v4&notes=n&port=8000%3A9000&protocol=tcp&"
       "subnet=192.168.1.7&subnet_size=16"},
      {"rule Create, v6 in canonical form, no port or notes",
       [](C c) {
         // The address is rewritten in its short lower-case form: 2001:DB8:0::1 becomes
         // 2001:db8::1, with each colon then sent as %3A.
         return Err(c.FirewallRule->Create(ctx, "fw1", "icmp", "", "2001:DB8:0::1/64", ""));
       },
       "POST", "/v1/firewall/rule_create",
       "FIREWALLGROUPID=fw1&direction=in&ip_type=v6&protocol=icmp&subnet=2001%3Adb8%3A%3A1&"
       "subnet_size=64"},
      {"rule Delete", [](C c) { return c.FirewallRule->Delete(ctx, "fw1", "07"); }, "POST",
       "/v1/firewall/rule_delete", "FIREWALLGROUPID=fw1&rulenumber=07"},
      {"rule ListByIPType", [](C c) { return Err(c.FirewallRule->ListByIPType(ctx, "fw1", "v6")); },
       "GET", "/v1/firewall/rule_list", "FIREWALLGROUPID=fw1&direction=in&ip_type=v6"},
      {"rule ListByIPType, any type",
       [](C c) { return Err(c.FirewallRule->ListByIPType(ctx, "", "")); }, "GET",
       "/v1/firewall/rule_list", "FIREWALLGROUPID=&direction=in&ip_type="},
  };
}

TEST_F(FirewallOps, EveryOperationSendsItsRequest) {
  server_.SetReply({200, "[]"});
  // A create fails when the reply has no usable ID, so the two create paths need replies of their
  // own in place of the general empty array.
  server_.SetReply("/v1/firewall/group_create", {200, R"({"FIREWALLGROUPID": "fw1"})"});
  server_.SetReply("/v1/firewall/rule_create", {200, R"({"rulenumber": 1})"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(*client_);
    EXPECT_FALSE(err) << op.name << ": " << err.message();
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    // Compares only the side that should carry the fields, chosen by the method.
    EXPECT_EQ(op.method == "POST" ? req.body : req.query, op.fields) << op.name;
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
  }
}

// The general reply also answers the create paths, so for them the failed status must be reported
// ahead of any complaint about a missing ID.
TEST_F(FirewallOps, ServiceErrorsComeBackAsTheBody) {
  server_.SetReply({412, "Firewall group not found"});
  for (const auto& op : Operations()) {
    EXPECT_EQ(op.call(*client_).message(), "Firewall group not found") << op.name;
  }
}

// The networks fail in different ways: no prefix length, a length above 32, empty text, nothing
// after the slash, and a host name in place of an address.
TEST_F(FirewallOps, RuleCreateRefusesANetworkThatIsNotCIDRBeforeAnyRequest) {
  for (const std::string network : {"10.0.0.5", "10.0.0.0/33", "", "10.0.0.0/", "host/24"}) {
    auto rule = rules().Create(ctx, "fw1", "tcp", "22", network, "");
    ASSERT_FALSE(rule.ok()) << network;
    // The message ends with the network exactly as given, so for the empty one it stops after the
    // colon and space.
    EXPECT_EQ(rule.error().message(), "invalid CIDR address: " + network);
  }
  // Checked once after the loop, which covers every call: the network is parsed before anything is
  // sent.
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(FirewallOps, CreatesDecodeTheirIDs) {
  server_.SetReply("/v1/firewall/group_create", {200, R"({"FIREWALLGROUPID":"1234abcd"})"});
  // The rule number arrives as text here and still has to decode to the integer 2.
  server_.SetReply("/v1/firewall/rule_create", {200, R"({"rulenumber":"2"})"});
  auto group = groups().Create(ctx, "");
  ASSERT_TRUE(group.ok()) << group.error().message();
  EXPECT_EQ(group->FirewallGroupID, "1234abcd");
  auto rule = rules().Create(ctx, "1234abcd", "udp", "53", "0.0.0.0/0", "");
  ASSERT_TRUE(rule.ok()) << rule.error().message();
  EXPECT_EQ(rule->RuleNumber, 2);
}

// A reply without a usable ID fails quoting the reply: the service may have
// made the object, but nothing names it.
TEST_F(FirewallOps, CreateRepliesWithoutAUsableIDAreErrors) {
  // The common start of the error text. Each failing case adds the quoted member name, a closing
  // parenthesis and the whole reply.
  const std::string none = "the reply names no new object (no usable ";
  // Only the ID matters in a create reply: the numeric 77 is taken as the text "77", and a wrongly
  // typed rule_count or notes does no harm. A rule number of "-4" is refused although it reads as
  // an integer.
  struct Case {
    std::string path, body, want;  // want: the ID, or the whole error message
  } cases[] = {
      {"/v1/firewall/group_create", R"({"FIREWALLGROUPID": 77, "rule_count": "n"})", "77"},
      {"/v1/firewall/group_create", "{}", none + "\"FIREWALLGROUPID\"): {}"},
      {"/v1/firewall/rule_create", R"({"rulenumber": 3, "notes": 5})", "3"},
      {"/v1/firewall/rule_create", R"({"rulenumber": null})",
       none + "\"rulenumber\"): {\"rulenumber\": null}"},
      {"/v1/firewall/rule_create", R"({"rulenumber": "two"})",
       none + "\"rulenumber\"): {\"rulenumber\": \"two\"}"},
      {"/v1/firewall/rule_create", R"({"rulenumber": "-4"})",
       none + "\"rulenumber\"): {\"rulenumber\": \"-4\"}"},
  };
  for (const auto& c : cases) {
    server_.SetReply(c.path, {200, c.body});
    // Holds either the ID as text or the error message, so one comparison covers both outcomes.
    std::string got;
    if (c.path == "/v1/firewall/group_create") {
      auto group = groups().Create(ctx, "");
      got = group.ok() ? group->FirewallGroupID : group.error().message();
    } else {
      auto rule = rules().Create(ctx, "fw1", "tcp", "22", "0.0.0.0/0", "");
      got = rule.ok() ? std::to_string(rule->RuleNumber) : rule.error().message();
    }
    EXPECT_EQ(got, c.want) << c.path << " " << c.body;
  }
}

// The reply is an object keyed by member name. With members a and b, Get returns b. An object or
// array with no members gives a default FirewallGroup and no error, so ok() alone does not tell a
// caller that the group exists.
TEST_F(FirewallOps, GroupGetTakesTheLastMemberOrAnEmptyGroup) {
  const std::string one =
      R"({"fw1":{"FIREWALLGROUPID":"fw1","description":"web","date_created":"2024-01-01 00:00:00",
          "date_modified":"2024-01-02 00:00:00","instance_count":2,"rule_count":3,
          "max_rule_count":50,"other":"ignored"}})";
  struct Case {
    std::string body;
    // The three numbers are instance count, rule count and maximum rule count, so 2, 3, 50 in the
    // first case.
    FirewallGroup want;
  } cases[] = {
      {one, {"fw1", "web", "2024-01-01 00:00:00", "2024-01-02 00:00:00", 2, 3, 50}},
      {R"({"a":{"FIREWALLGROUPID":"a"},"b":{"FIREWALLGROUPID":"b","rule_count":1}})",
       {"b", "", "", "", 0, 1, 0}},
      {"{}", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.body});
    auto group = groups().Get(ctx, "fw1");
    ASSERT_TRUE(group.ok()) << c.body << ": " << group.error().message();
    EXPECT_EQ(*group, c.want) << c.body;
  }
  // The group record is decoded strictly: a count sent as text is an error.
  server_.SetReply({200, R"({"fw1":{"rule_count":"3"}})"});
  EXPECT_FALSE(groups().Get(ctx, "fw1").ok());
}

TEST_F(FirewallOps, GroupListReturnsEveryMember) {
  // The member names x and y differ from the IDs on purpose: the result must take its IDs from the
  // records, not from the keys.
  server_.SetReply({200, R"({"x":{"FIREWALLGROUPID":"fw2"},"y":{"FIREWALLGROUPID":"fw1"}})"});
  auto list = groups().List(ctx);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& g : *list) ids.push_back(g.FirewallGroupID);
  // Sorted so that the test fixes which groups come back without fixing their order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"fw1", "fw2"}));
}

// A server that answers the rule listing by the query's "ip_type".
class RuleListServer {
 public:
  RuleListServer() {
    // Each connection serves one request, so no worker sits waiting on a kept-open connection
    // while the server shuts down.
    server_.set_keep_alive_max_count(1);
    // The pattern matches any path, so ip_type alone picks the reply; the path itself is checked
    // through the Operations table.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's own threads while the test thread calls Set and types(), so
      // replies_ and types_ are touched only under this lock.
      std::lock_guard<std::mutex> lock(mu_);
      const std::string type = req.get_param_value("ip_type");
      types_.push_back(type);
      // A family with no reply set gets an empty array with status 200. Testing with count first
      // keeps operator[] from inserting a blank entry.
      const Reply reply = replies_.count(type) ? replies_[type] : Reply{200, "[]"};
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    // Binding comes before the thread starts, so the port is known by the time url() can be
    // called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server stops, hence the separate thread. The constructor
    // then waits for the server to run, so a client can connect as soon as it returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RuleListServer() {
    // Stopping has to come first: join() would otherwise wait forever, and destroying a thread
    // that was not joined ends the program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Set(const std::string& ip_type, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[ip_type] = std::move(reply);
  }
  // Returns a copy made under the lock, in the order the requests arrived.
  std::vector<std::string> types() {
    std::lock_guard<std::mutex> lock(mu_);
    return types_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> types_;
};

// Turns each rule into text such as "3 2001:db8::/32", with a dash when it has no network. The
// sort is by text, so 10 would come before 2, and expected lists must follow that order.
std::vector<std::string> Summary(const std::vector<FirewallRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) {
    out.push_back(std::to_string(r.RuleNumber) + " " + (r.Network ? r.Network->String() : "-"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FirewallRuleList, MergesBothFamiliesByMemberName) {
  const std::string v4 =
      R"({"1":{"rulenumber":1,"subnet":"10.0.0.0","subnet_size":8},
          "2":{"rulenumber":2,"subnet":"192.168.0.0","subnet_size":16}})";
  struct Case {
    std::string name;
    Reply v4, v6;
    std::vector<std::string> want;  // "" first: the error
    // The ip_type values the server must see, in order; a lone "v4" shows that the failure ended
    // the listing.
    std::vector<std::string> asked;
  } cases[] = {
      {"distinct names all come back",
       {200, v4},
       {200, R"({"3":{"rulenumber":3,"subnet":"2001:db8::","subnet_size":32}})"},
       {"1 10.0.0.0/8", "2 192.168.0.0/16", "3 2001:db8::/32"},
       {"v4", "v6"}},
      {"a v6 member replaces the v4 member of its name",
       {200, v4},
       {200, R"({"2":{"rulenumber":7,"subnet":"2001:db8::","subnet_size":48}})"},
       {"1 10.0.0.0/8", "7 2001:db8::/48"},
       {"v4", "v6"}},
      {"an empty v6 reply",
       {200, v4},
       {200, "[]"},
       {"1 10.0.0.0/8", "2 192.168.0.0/16"},
       {"v4", "v6"}},
      {"the v4 failure, no second request", {500, "v4 down"}, {200, "[]"}, {"", "v4 down"}, {"v4"}},
      {"the v6 failure", {200, v4}, {400, "v6 down"}, {"", "v6 down"}, {"v4", "v6"}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the recorded types start empty.
    RuleListServer server;
    server.Set("v4", c.v4);
    server.Set("v6", c.v6);
    auto client = ClientFor(server.url());
    auto rules = client->FirewallRule->List(ctx, "fw1");
    // An empty first string marks a failure case. front() needs at least one element, so a case
    // that expects no rules at all cannot be written as an empty list.
    if (c.want.front().empty()) {
      ASSERT_FALSE(rules.ok()) << c.name;
      EXPECT_EQ(rules.error().message(), c.want.back()) << c.name;
    } else {
      ASSERT_TRUE(rules.ok()) << c.name << ": " << rules.error().message();
      EXPECT_EQ(Summary(*rules), c.want) << c.name;
    }
    EXPECT_EQ(server.types(), c.asked) << c.name;
  }
}

}  // namespace
}  // namespace nimbokit
