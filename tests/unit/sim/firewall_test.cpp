// The simulated firewall paths, as a client sees them: over HTTP,
// in-process. Groups with their counts, rules numbered per group and listed
// per address family, the checks of a rule create, servers attached through
// their FIREWALLGROUPID, and the state file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace nimbosim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Passed to the simulator in Start and sent by Call; the two must match for requests to be
// accepted.
constexpr const char* kKey = "firewall-test-key-7d21";

// Holds copies, so it outlives the client that fetched them. The default status 0 marks a request
// that got no reply.
struct Answer {
  int status = 0;
  std::string body;
  json Json() const { return json::parse(body); }
};

// Each test runs on its own simulator. The helpers that return an ID or JSON check the status
// themselves, while CreateRule hands back the whole Answer because the tests also use it for
// refusals.
class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Called by SetUp without a file, and by a test with one to start over from a stored state.
  void Start(std::optional<fs::path> state_file = std::nullopt) {
    // Ends the old simulator first, so that it no longer uses the state file when the next one
    // loads it.
    sim_.reset();
    SimulatorOptions options;
    options.api_key = kKey;
    options.pace_ms = 0;
    options.state_file = std::move(state_file);
    auto started = Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started);
  }

  // Given a Params value, this Post overload encodes the fields as a form itself. GET puts the
  // same fields into the query.
  Answer Call(const std::string& method, const std::string& path, const Fields& fields) {
    httplib::Client client("127.0.0.1", sim_->port());
    httplib::Headers headers = {{"Api-Key", kKey}};
    httplib::Params params(fields.begin(), fields.end());
    httplib::Result res =
        method == "POST" ? client.Post(path, headers, params) : client.Get(path, params, headers);
    // True only when no response came at all; refusals with status 400 pass through as normal
    // answers.
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": no reply";
      return {};
    }
    return {res->status, res->body};
  }
  Answer Get(const std::string& path, const Fields& fields = {}) {
    return Call("GET", path, fields);
  }
  Answer Post(const std::string& path, const Fields& fields = {}) {
    return Call("POST", path, fields);
  }

  // Returns an empty ID on failure, after recording it. EXPECT is used because ASSERT cannot stand
  // in a function that returns a value.
  std::string CreateGroup(const std::string& description) {
    Answer a = Post("/v1/firewall/group_create", {{"description", description}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("FIREWALLGROUPID", "") : "";
  }
  // Even when asked for one group, the listing is an object keyed by group ID, so the group's
  // entry is taken out here.
  json Group(const std::string& id) {
    Answer a = Get("/v1/firewall/group_list", {{"FIREWALLGROUPID", id}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value(id, json()) : json();
  }
  // A rule create with these fields over a valid v4 tcp rule's.
  Answer CreateRule(const std::string& group, Fields changes = {}) {
    // This rule is accepted as it stands, so in a refusal test the changes alone are the cause.
    Fields fields = {{"FIREWALLGROUPID", group},
                     {"direction", "in"},
                     {"protocol", "tcp"},
                     {"subnet", "10.0.0.5"},
                     {"subnet_size", "24"},
                     {"ip_type", "v4"},
                     {"port", "22"}};
    // A change to a known field overwrites it and any other is appended, so no name is sent twice
    // unless the changes add fields that are not here.
    for (auto& [name, value] : changes) {
      bool replaced = false;
      for (auto& field : fields) {
        if (field.first == name) {
          field.second = value;
          replaced = true;
        }
      }
      if (!replaced) fields.emplace_back(name, value);
    }
    // The value "<absent>" is a marker of this helper and is never sent: the field is dropped
    // altogether, which differs from sending it empty. With port marked so, "22" is first
    // overwritten and then removed, leaving six of the seven fields.
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const auto& f) { return f.second == "<absent>"; }),
                 fields.end());
    return Post("/v1/firewall/rule_create", fields);
  }
  // Rules are listed as an object keyed by rule number, but an empty listing is the array "[]". It
  // is turned into an empty object, so callers see one shape.
  json Rules(const std::string& group, const std::string& ip_type) {
    Answer a = Get("/v1/firewall/rule_list",
                   {{"FIREWALLGROUPID", group}, {"direction", "in"}, {"ip_type", ip_type}});
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200 || a.body == "[]") return json::object();
    return a.Json();
  }
  // The extra fields are appended, not laid over the defaults as in CreateRule, so they must not
  // repeat DCID, VPSPLANID or OSID.
  std::string CreateServer(Fields extra = {}) {
    Fields fields = {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    Answer a = Post("/v1/server/create", fields);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.Json().value("SUBID", "") : "";
  }

  std::unique_ptr<Simulator> sim_;
};

TEST_F(FirewallTest, GroupsAreCreatedListedRedescribedAndDeleted) {
  EXPECT_EQ(Get("/v1/firewall/group_list").body, "[]");
  const std::string web = CreateGroup("web");
  const std::string empty = CreateGroup("");
  ASSERT_NE(web, empty);

  const json g = Group(web);
  EXPECT_EQ(g["FIREWALLGROUPID"], web);
  EXPECT_EQ(g["description"], "web");
  EXPECT_TRUE(g["date_created"].is_string());
  // Both dates start out equal; the later check that they differ rests on this.
  EXPECT_EQ(g["date_modified"], g["date_created"]);
  EXPECT_EQ(g["instance_count"], 0);
  EXPECT_EQ(g["rule_count"], 0);
  EXPECT_EQ(g["max_rule_count"], 50);
  EXPECT_EQ(Group(empty)["description"], "");
  // Without an ID the listing holds all groups, including the one with the empty description.
  EXPECT_EQ(Get("/v1/firewall/group_list").Json().size(), 2u);

  // The control path takes JSON and is called without the Api-Key header, so Call is not used.
  httplib::Client control("127.0.0.1", sim_->port());
  // Moves the simulator's clock on by 120000 ms, two minutes, so the change below gets a later
  // date without waiting.
  auto advanced = control.Post("/sim/clock", R"({"advance_ms": 120000})", "application/json");
  // The result is tested before it is dereferenced, as it is empty when no reply came.
  ASSERT_TRUE(advanced && advanced->status == 200);
  ASSERT_EQ(Post("/v1/firewall/group_set_description",
                 {{"FIREWALLGROUPID", web}, {"description", "web servers"}})
                .status,
            200);
  const json changed = Group(web);
  EXPECT_EQ(changed["description"], "web servers");
  EXPECT_EQ(changed["date_created"], g["date_created"]);
  EXPECT_NE(changed["date_modified"], g["date_modified"]);
  // A description that is left out is refused, though CreateGroup above could send an empty one.
  EXPECT_EQ(Post("/v1/firewall/group_set_description", {{"FIREWALLGROUPID", web}}).body,
            "Missing field description");

  ASSERT_EQ(Post("/v1/firewall/group_delete", {{"FIREWALLGROUPID", web}}).status, 200);
  // Every path that names a group answers the same text for one it does not know.
  const Answer answers[] = {
      Get("/v1/firewall/group_list", {{"FIREWALLGROUPID", web}}),
      Post("/v1/firewall/group_delete", {{"FIREWALLGROUPID", web}}),
      Post("/v1/firewall/group_set_description", {{"FIREWALLGROUPID", web}, {"description", ""}}),
      CreateRule(web),
      Post("/v1/firewall/rule_delete", {{"FIREWALLGROUPID", web}, {"rulenumber", "1"}}),
      Get("/v1/firewall/rule_list",
          {{"FIREWALLGROUPID", ""}, {"direction", "in"}, {"ip_type", ""}}),
      Post("/v1/firewall/group_delete"),
  };
  // The rule_list request also has an empty ip_type, yet the group's text is expected: the group
  // is looked up before the other fields are checked.
  for (const Answer& a : answers) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Firewall group not found");
  }
  // Only the group with the empty description is left; the refused requests neither removed it nor
  // added one.
  EXPECT_EQ(Get("/v1/firewall/group_list").Json().size(), 1u);
}

TEST_F(FirewallTest, RuleCreateRefusesWhatTheServiceWouldRefuse) {
  const std::string group = CreateGroup("g");
  // Some changes are valid alone and fail only against the rest of the base rule. With ip_type v6
  // the subnet is still a v4 address, and with protocol icmp the port 22 is still there. A range
  // must rise and use a colon, so "9000:8000" and "8000-9000" are both refused.
  struct Case {
    Fields changes;
    std::string text;
  } cases[] = {
      {{{"direction", "out"}}, "Invalid direction: only in is supported"},
      {{{"ip_type", "v5"}}, "Invalid ip_type: use v4 or v6"},
      {{{"protocol", "TCP"}}, "Invalid protocol: use icmp, tcp, udp or gre"},
      {{{"subnet", "2001:db8::"}}, "Invalid subnet or subnet_size for ip_type v4"},
      {{{"subnet_size", "33"}}, "Invalid subnet or subnet_size for ip_type v4"},
      {{{"subnet_size", "<absent>"}}, "Invalid subnet or subnet_size for ip_type v4"},
      {{{"ip_type", "v6"}}, "Invalid subnet or subnet_size for ip_type v6"},
      {{{"port", "<absent>"}},
       "Invalid port: a tcp rule needs a port (1-65535) or a range from:to"},
      {{{"port", "0"}}, "Invalid port: a tcp rule needs a port (1-65535) or a range from:to"},
      {{{"port", "9000:8000"}},
       "Invalid port: a tcp rule needs a port (1-65535) or a range from:to"},
      {{{"port", "8000-9000"}},
       "Invalid port: a tcp rule needs a port (1-65535) or a range from:to"},
      {{{"protocol", "icmp"}}, "Invalid port: only tcp and udp rules have ports"},
  };
  for (const auto& c : cases) {
    Answer a = CreateRule(group, c.changes);
    EXPECT_EQ(a.status, 400) << c.text;
    EXPECT_EQ(a.body, c.text);
  }
  // The group is still empty after all the cases, both in the listing and in its own count.
  EXPECT_TRUE(Rules(group, "v4").empty());
  EXPECT_EQ(Group(group)["rule_count"], 0);
}

TEST_F(FirewallTest, RulesAreNumberedPerGroupAndListedPerFamily) {
  const std::string a = CreateGroup("a");
  const std::string b = CreateGroup("b");
  // The whole reply is compared: it holds the rule number and nothing else, as a JSON number.
  EXPECT_EQ(CreateRule(a, {{"port", "8000:9000"}, {"notes", "web"}}).Json(),
            json({{"rulenumber", 1}}));
  // The port has to be dropped, because the base rule's 22 would get an icmp rule refused.
  EXPECT_EQ(CreateRule(a, {{"protocol", "icmp"}, {"port", "<absent>"}}).Json()["rulenumber"], 2);
  // A v6 rule takes the next number of the same counter, 3, although it is listed apart from the
  // v4 rules.
  EXPECT_EQ(CreateRule(a, {{"ip_type", "v6"},
                           {"subnet", "2001:DB8::1"},
                           {"subnet_size", "64"},
                           {"protocol", "udp"},
                           {"port", "53"}})
                .Json()["rulenumber"],
            3);
  EXPECT_EQ(CreateRule(b).Json()["rulenumber"], 1);  // each group counts on its own

  const json v4 = Rules(a, "v4");
  ASSERT_EQ(v4.size(), 2u);
  // What is listed is not what was sent. The range "8000:9000" reads back as "8000 - 9000", and
  // the bits outside the /24 prefix are cleared, so the address's last part goes from 5 to 0. The
  // sizes and numbers are JSON numbers, while the key of the entry is text.
  EXPECT_EQ(v4["1"], json({{"rulenumber", 1},
                           {"action", "accept"},
                           {"protocol", "tcp"},
                           {"port", "8000 - 9000"},
                           {"ip_type", "v4"},
                           {"subnet", "10.0.0.0"},
                           {"subnet_size", 24},
                           {"notes", "web"}}));
  // A rule without a port has an empty string here, so the key is still present.
  EXPECT_EQ(v4["2"]["port"], "");
  const json v6 = Rules(a, "v6");
  ASSERT_EQ(v6.size(), 1u);
  // With a /64 prefix the final 1 is cleared, and the hex digits come back in lower case.
  EXPECT_EQ(v6["3"]["subnet"], "2001:db8::");
  EXPECT_EQ(v6["3"]["subnet_size"], 64);
  EXPECT_EQ(v6["3"]["port"], "53");
  // The count covers both families: two v4 rules and one v6 rule.
  EXPECT_EQ(Group(a)["rule_count"], 3);
  // Outbound rules are not simulated; a bad family or direction is refused.
  EXPECT_EQ(Get("/v1/firewall/rule_list",
                {{"FIREWALLGROUPID", a}, {"direction", "out"}, {"ip_type", "v4"}})
                .body,
            "[]");
  EXPECT_EQ(Get("/v1/firewall/rule_list", {{"FIREWALLGROUPID", a}, {"direction", "in"}}).body,
            "Invalid ip_type: use v4 or v6");

  // Numbers are not given again after a delete.
  ASSERT_EQ(Post("/v1/firewall/rule_delete", {{"FIREWALLGROUPID", a}, {"rulenumber", "3"}}).status,
            200);
  // Deleting the same rule again is refused, so a delete is not silently repeatable.
  EXPECT_EQ(Post("/v1/firewall/rule_delete", {{"FIREWALLGROUPID", a}, {"rulenumber", "3"}}).body,
            "Firewall rule not found");
  // A rule number that is not a number gets the same answer as an unknown one. Group b does have a
  // rule, which must survive this.
  EXPECT_EQ(Post("/v1/firewall/rule_delete", {{"FIREWALLGROUPID", b}, {"rulenumber", "x"}}).body,
            "Firewall rule not found");
  EXPECT_TRUE(Rules(a, "v6").empty());
  // Rule 3 was the highest and is gone, yet the next number is 4. The group must therefore
  // remember its counter and cannot derive it from the rules it still has.
  EXPECT_EQ(CreateRule(a).Json()["rulenumber"], 4);
  EXPECT_EQ(Rules(b, "v4").size(), 1u);
}

TEST_F(FirewallTest, ServersAttachToExistingGroupsOnly) {
  const std::string group = CreateGroup("web");
  // The unknown group makes the whole server create fail.
  EXPECT_EQ(
      Post("/v1/server/create",
           {{"DCID", "1"}, {"VPSPLANID", "201"}, {"OSID", "215"}, {"FIREWALLGROUPID", "nope"}})
          .body,
      "Firewall group not found");
  // One server joins the group at creation and the other later through firewall_group_set, so both
  // ways are counted.
  const std::string created_in = CreateServer({{"FIREWALLGROUPID", group}});
  const std::string later = CreateServer();
  EXPECT_EQ(Group(group)["instance_count"], 1);

  const Answer unknown =
      Post("/v1/server/firewall_group_set", {{"SUBID", later}, {"FIREWALLGROUPID", "nope"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Firewall group not found");
  ASSERT_EQ(
      Post("/v1/server/firewall_group_set", {{"SUBID", later}, {"FIREWALLGROUPID", group}}).status,
      200);
  EXPECT_EQ(Group(group)["instance_count"], 2);
  // Asked for one SUBID, the server listing is the server itself and not an object keyed by ID,
  // unlike the group listing.
  EXPECT_EQ(Get("/v1/server/list", {{"SUBID", later}}).Json()["FIREWALLGROUPID"], group);

  // A group in use stays; detached ("0" or "") it can go, rules and all.
  const Answer in_use = Post("/v1/firewall/group_delete", {{"FIREWALLGROUPID", group}});
  EXPECT_EQ(in_use.status, 400);
  // Both servers are attached, but the message names just one: the server that joined first.
  EXPECT_EQ(in_use.body,
            "Firewall group " + group + " is in use by server " + created_in + "; detach it first");
  // Gives the group a rule, so the delete at the end also shows that rules do not hold a group
  // back.
  CreateRule(group);
  // Both pairs deduce to a string and a const char*; the braced list needs them to have the same
  // type.
  for (const auto& [server, none] : {std::pair{created_in, "0"}, std::pair{later, ""}}) {
    ASSERT_EQ(Post("/v1/server/firewall_group_set", {{"SUBID", server}, {"FIREWALLGROUPID", none}})
                  .status,
              200);
    // Whichever way it was detached, the server reports "0" and not an empty string.
    EXPECT_EQ(Get("/v1/server/list", {{"SUBID", server}}).Json()["FIREWALLGROUPID"], "0");
  }
  EXPECT_EQ(Group(group)["instance_count"], 0);
  EXPECT_EQ(Post("/v1/firewall/group_delete", {{"FIREWALLGROUPID", group}}).status, 200);
  EXPECT_EQ(Get("/v1/firewall/group_list").body, "[]");
}

TEST_F(FirewallTest, StateFileKeepsGroupsRulesAndTheirNumbering) {
  // The template must be a writable string, since mkdtemp puts the final name into it.
  std::string tmpl = (fs::temp_directory_path() / "nimbo-firewall-test-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path file = dir / "state.json";
  // The path lies in a new directory, so this run begins without a stored state.
  Start(file);
  const std::string group = CreateGroup("kept");
  CreateRule(group);
  // The second rule is made only to be deleted: it moves the counter on to 3 and leaves rule 1 as
  // the highest one stored.
  CreateRule(group);
  ASSERT_EQ(
      Post("/v1/firewall/rule_delete", {{"FIREWALLGROUPID", group}, {"rulenumber", "2"}}).status,
      200);
  const json rules = Rules(group, "v4");

  Start(file);  // a restart
  EXPECT_EQ(Group(group)["description"], "kept");
  EXPECT_EQ(Rules(group, "v4"), rules);
  // Numbering from the highest remaining rule would give 2 here. The expected 3 requires the
  // counter itself to be in the state file.
  EXPECT_EQ(CreateRule(group).Json()["rulenumber"], 3);
  // Stops the simulator before its state file is overwritten by hand.
  sim_.reset();

  // These parse as JSON but have the wrong shape: a group without its record, an empty record with
  // an empty rule, and an array where an object keyed by ID belongs.
  for (const char* text :
       {R"({"format": 1, "firewall_groups": {"g": {"rules": []}}})",
        R"({"format": 1, "firewall_groups": {"g": {"record": {}, "rules": [{}]}}})",
        R"({"format": 1, "firewall_groups": []})"}) {
    { std::ofstream(file) << text; }
    // Goes past the fixture's Start, which would report the expected failure as a failed test.
    SimulatorOptions options;
    options.api_key = kKey;
    options.state_file = file;
    EXPECT_FALSE(Simulator::Start(options).ok()) << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbosim
