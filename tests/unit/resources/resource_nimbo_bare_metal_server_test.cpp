// The nimbo_bare_metal_server resource's callbacks against a local server:
// the install-source rule, what read writes and when it drops the object,
// the update steps in partial-state mode, delete, and create with its wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_bare_metal_server.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

using testing::Attrs;

// The type under test, as the framework hands it to its callbacks.
const testing::Kind& BareMetal() {
  // Built on the first call and kept for the rest of the process. Since the object is never
  // deleted, the reference stays valid for every test, whatever order static objects are destroyed
  // in.
  static const auto* kind = new testing::Kind(resourceNimboBareMetalServer());
  return *kind;
}

// Takes the vector by value so that each string can be moved into its Value. The element type is
// passed separately, so an empty vector still gives a list typed as strings.
Value Strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (auto& s : items) values.push_back(Value::String(std::move(s)));
  return Value::List(Type::String(), std::move(values));
}

// The validation callback gets its configuration through ForLookup, while the create request is
// built from ForCreate. Tests that call both pass the same Attrs, which shows that validation and
// create agree on one configuration.
ResourceData ForValidate(const Attrs& config) {
  return BareMetal().ForLookup(config);
}

// Only the two attributes the schema marks as required. It names no install source, so on its own
// it is a refused configuration, and the tests of refusals use it that way.
const Attrs kBase = {{"region_id", Value::Int(1)}, {"plan_id", Value::Int(100)}};

// Adds to a copy of kBase, which stays unchanged for the next caller. A key present in both takes
// the value from extra.
Attrs With(Attrs extra) {
  Attrs a = kBase;
  for (auto& [k, v] : extra) a[k] = v;
  return a;
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, X sensitive.
TEST(BareMetalSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  // The flags are the letters that apply, in the order R O C N X with one space between them. An
  // optional and computed attribute is therefore written "O C", never "C O".
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"region_id", V::kInt, "R N"},
      {"plan_id", V::kInt, "R N"},
      {"label", V::kString, "O"},
      {"tag", V::kString, "O"},
      {"script_id", V::kString, "O N"},
      {"snapshot_id", V::kString, "O N"},
      {"enable_ipv6", V::kBool, "O N"},
      {"ssh_key_ids", V::kList, "O N"},
      {"user_data", V::kString, "O"},
      {"notify_activate", V::kBool, "O N"},
      {"hostname", V::kString, "O N"},
      {"os_id", V::kString, "O C"},
      {"app_id", V::kString, "O C"},
      {"os", V::kString, "C"},
      {"ram", V::kString, "C"},
      {"disk", V::kString, "C"},
      {"main_ip", V::kString, "C"},
      {"cpu_count", V::kInt, "C"},
      {"default_password", V::kString, "C X"},
      {"date_created", V::kString, "C"},
      {"status", V::kString, "C"},
      {"netmask_v4", V::kString, "C"},
      {"gateway_v4", V::kString, "C"},
      {"v6_networks", V::kList, "C"},
  };
  const auto resource = resourceNimboBareMetalServer();
  // The loop below only looks up names from the table, so it would miss an attribute that the
  // resource has and the table lacks. Comparing the sizes catches that case.
  EXPECT_EQ(resource.Schema.size(), std::size(rows));
  for (const auto& row : rows) {
    // An ASSERT, because at() on the next line throws for a name that is not in the schema.
    ASSERT_EQ(resource.Schema.count(row.name), 1u) << row.name;
    const auto& s = resource.Schema.at(row.name);
    std::string flags;
    // The order of these pairs fixes the order of the letters in the result. The first entry
    // spells out std::pair so that the type of the braced entries after it is known.
    for (auto [on, letter] : {std::pair{s.Required, "R"},
                              {s.Optional, "O"},
                              {s.Computed, "C"},
                              {s.ForceNew, "N"},
                              {s.Sensitive, "X"}}) {
      // The space goes in only when a letter is already there. For os_id, flags is empty at "O"
      // and gives "O", then "C" is added as " C", which makes "O C".
      if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
    }
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(flags, row.flags) << row.name;
    EXPECT_FALSE(s.Description.empty()) << row.name;
  }
  EXPECT_TRUE(resource.Importer);
  EXPECT_FALSE(resource.Description.empty());
}

TEST(BareMetalSchema, UpdateRulesAreWellFormed) {
  // Comparing the message with an empty string, instead of testing the error for false, prints the
  // text of a broken rule when the test fails.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboBareMetalServer()).message(), "");
}

TEST(BareMetalInstallSource, OneSourceDecidesTheOSID) {
  // The expected fields are what the create request carries, not what the configuration says. An
  // application goes out with OS ID 186 and a snapshot with 164, though neither configuration
  // needs to name an os_id.
  struct Case {
    std::string name;
    Attrs config;
    std::string os_id, app_id, snapshot_id;
  } cases[] = {
      {"os", With({{"os_id", Value::String("230")}}), "230", "", ""},
      {"application", With({{"app_id", Value::String("2")}}), "186", "2", ""},
      {"snapshot", With({{"snapshot_id", Value::String("5f0e")}}), "164", "", "5f0e"},
      // Empty values count as not set.
      {"empty app_id", With({{"os_id", Value::String("230")}, {"app_id", Value::String("")}}),
       "230", "", ""},
      // What a read records (and so a generated configuration holds): "0"
      // for no application, and beside an application or a snapshot the OS
      // ID the service records for it. Neither is a second source.
      {"app_id 0, as read back",
       With({{"os_id", Value::String("230")}, {"app_id", Value::String("0")}}), "230", "", ""},
      {"application, as read back",
       With({{"os_id", Value::String("186")}, {"app_id", Value::String("2")}}), "186", "2", ""},
      {"snapshot, as read back",
       With({{"os_id", Value::String("164")},
             {"app_id", Value::String("0")},
             {"snapshot_id", Value::String("5f0e")}}),
       "164", "", "5f0e"},
  };
  for (const auto& c : cases) {
    // The request is built without a server, so this test covers the choice of source alone. The
    // bodies that are really sent are checked in CreateSendsTheSourceWaitsAndReads.
    auto r = bareMetalCreateRequest(BareMetal().ForCreate(c.config));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->OsID, c.os_id) << c.name;
    // An app_id of "0" has to arrive here as an empty string. In the row "app_id 0, as read back"
    // the configuration holds "0" and the request must name no application.
    EXPECT_EQ(r->Options.AppID, c.app_id) << c.name;
    EXPECT_EQ(r->Options.SnapshotID, c.snapshot_id) << c.name;
    // The configuration holds integers and the request holds text, so region 1 becomes "1" and
    // plan 100 becomes "100".
    EXPECT_EQ(r->RegionID, "1") << c.name;
    EXPECT_EQ(r->PlanID, "100") << c.name;
    // Both switches always go out, "no" when left out.
    EXPECT_EQ(r->Options.EnableIPV6, "no") << c.name;
    EXPECT_EQ(r->Options.NotifyActivate, "no") << c.name;
    // Validation runs on data without an ID, since no server exists at that point.
    EXPECT_TRUE(ForValidate(c.config).Id().empty());
    // What create accepts, validation must accept too; otherwise a configuration generated from a
    // read would be refused before create is reached.
    EXPECT_TRUE(validateBareMetalServerConfig(ForValidate(c.config)).empty()) << c.name;
  }
}

// Refused before anything is sent, and already at validation.
TEST(BareMetalInstallSource, RefusedCombinations) {
  const std::string none = "You must set one of the following: os_id, app_id, or snapshot_id";
  // Both entry points must give the same message. The attribute is where validation places its
  // error: in these rows it is the last name in the bracketed list, so [app_id os_id] points at
  // os_id, and with no source at all the error belongs to the block.
  struct Case {
    Attrs config;
    std::string message;
    std::string attribute;  // of the validation error; "" = the block
  } cases[] = {
      {kBase, none, ""},
      {With({{"os_id", Value::String("")}}), none, ""},
      {With({{"app_id", Value::String("0")}}), none, ""},
      // A snapshot's recorded OS ID beside an application is a second source.
      {With({{"os_id", Value::String("164")}, {"app_id", Value::String("1")}}),
       "Too many OS options have been selected: [app_id os_id] - please select one", "os_id"},
      {With({{"os_id", Value::String("230")}, {"app_id", Value::String("1")}}),
       "Too many OS options have been selected: [app_id os_id] - please select one", "os_id"},
      {With({{"app_id", Value::String("1")}, {"snapshot_id", Value::String("s")}}),
       "Too many OS options have been selected: [app_id snapshot_id] - please select one",
       "snapshot_id"},
      {With({{"os_id", Value::String("230")},
             {"app_id", Value::String("1")},
             {"snapshot_id", Value::String("s")}}),
       "Too many OS options have been selected: [app_id os_id snapshot_id] - please select one",
       "snapshot_id"},
  };
  for (const auto& c : cases) {
    auto r = bareMetalCreateRequest(BareMetal().ForCreate(c.config));
    // Has to hold before error() is read on the next line.
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    auto errors = validateBareMetalServerConfig(ForValidate(c.config));
    // One mistake gives one error, even when three sources are set at once. The ASSERT also guards
    // the access to errors[0] below.
    ASSERT_EQ(errors.size(), 1u) << c.message;
    EXPECT_EQ(errors[0].Message, c.message);
    EXPECT_EQ(errors[0].Attribute, c.attribute) << c.message;
  }
}

// An unknown source may still turn out to be set or empty, so it neither counts as a source nor
// allows the "none set" error. An unknown label excuses nothing, because it is not a source. Two
// known sources are refused whatever the third becomes, and the message lists just the two known
// ones.
TEST(BareMetalInstallSource, ValidationSkipsWhatIsNotKnownYet) {
  // One unknown string serves all rows, since os_id, app_id, snapshot_id and label are all string
  // attributes.
  const Value unknown = Value::Unknown(Type::String());
  struct Case {
    Attrs config;
    std::string message;  // "" = accepted
  } cases[] = {
      {With({{"os_id", unknown}}), ""},
      {With({{"app_id", unknown}, {"snapshot_id", unknown}}), ""},
      {With({{"os_id", Value::String("230")}, {"app_id", unknown}}), ""},
      {With({{"label", unknown}}),
       "You must set one of the following: os_id, app_id, or snapshot_id"},
      {With({{"os_id", Value::String("230")},
             {"app_id", Value::String("1")},
             {"snapshot_id", unknown}}),
       "Too many OS options have been selected: [app_id os_id] - please select one"},
  };
  for (const auto& c : cases) {
    auto errors = validateBareMetalServerConfig(ForValidate(c.config));
    // errors[0] is read only when there is an error, so an accepted configuration compares as an
    // empty message.
    EXPECT_EQ(errors.empty() ? "" : errors[0].Message, c.message);
  }
}

// Sets each optional setting to a value that differs from its default, so a field that is not
// copied shows up. The switches turn from booleans into "yes", and the SSH keys keep the order of
// the configuration: k2 stays before k1.
TEST(BareMetalInstallSource, OptionsComeFromTheConfiguration) {
  auto r =
      bareMetalCreateRequest(BareMetal().ForCreate(With({{"os_id", Value::String("230")},
                                                         {"label", Value::String("db")},
                                                         {"tag", Value::String("prod")},
                                                         {"hostname", Value::String("h")},
                                                         {"user_data", Value::String("#!/bin/sh")},
                                                         {"script_id", Value::String("7")},
                                                         {"enable_ipv6", Value::Bool(true)},
                                                         {"notify_activate", Value::Bool(true)},
                                                         {"ssh_key_ids", Strings({"k2", "k1"})}})));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& o = r->Options;
  EXPECT_EQ(o.Label, "db");
  EXPECT_EQ(o.Tag, "prod");
  EXPECT_EQ(o.Hostname, "h");
  EXPECT_EQ(o.UserData, "#!/bin/sh");
  EXPECT_EQ(o.StartupScriptID, "7");
  EXPECT_EQ(o.EnableIPV6, "yes");
  EXPECT_EQ(o.NotifyActivate, "yes");
  EXPECT_EQ(o.SSHKeyIDs, (std::vector<std::string>{"k2", "k1"}));
}

// A template for one server record, to be used through Record(), which fills in %STATUS%. Numbers
// come in both forms on purpose of the read test: DCID is quoted and METALPLANID is not, and both
// must end up as integers in state.
const char* kRecord = R"({
  "SUBID": "900001", "os": "Debian 12 x64", "ram": "32768 MB", "disk": "2x 240 GB SSD",
  "main_ip": "198.18.0.5", "cpu_count": 4, "location": "Frankfurt", "DCID": "9",
  "default_password": "pw", "date_created": "2024-01-01 00:00:00", "status": "%STATUS%",
  "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1", "METALPLANID": 100,
  "v6_networks": [{"v6_network": "2001:db8::", "v6_main_ip": "2001:db8::100", "v6_network_size": "64"}],
  "label": "db", "tag": "prod", "OSID": "230", "APPID": "0"})";

// Each replace changes the first match only. The counts 8 and 6 are the lengths of "%STATUS%" and
// "900001", so they must change together with those texts. An empty status is allowed and gives a
// record whose status is "".
std::string Record(const std::string& status = "active", const std::string& id = "900001") {
  std::string r = kRecord;
  r.replace(r.find("%STATUS%"), 8, status);
  r.replace(r.find("900001"), 6, id);
  return r;
}

// GoogleTest builds a new fixture object for each TEST_F, so replies and recorded requests do not
// carry over between tests. Inside one test they do add up, which is why some table tests below
// create a server for each row.
class BareMetalCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    meta_ = testing::MetaFor(server_.url());
    // The reply without a path is for requests that have no reply of their own here, such as
    // label_set or destroy. The next two lines then set the paths whose body matters.
    server_.SetReply({200, ""});
    server_.SetReply("/v1/baremetal/list", {200, Record()});
    server_.SetReply("/v1/baremetal/create", {200, R"({"SUBID": "900001"})"});
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  // The variable belongs to the whole process, so it is removed again to keep it from reaching
  // tests outside this fixture.
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  // Leaves out the query and the body, so a test that cares about them checks them separately
  // through received() or last().
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // The default ID equals the one in kRecord, so a read finds its own record unless the test
  // changes one of the two.
  static ResourceData Stored(const Attrs& state, std::string id = "900001") {
    return BareMetal().Stored(state, id);
  }
  // Plans the change from the old to the new attributes first, so Update sees what a real plan
  // would give it. The ID is fixed to the one in kRecord.
  static ResourceData ForUpdate(const Attrs& old_state, const Attrs& new_state) {
    return BareMetal().ForUpdateAsPlanned(old_state, new_state, "900001");
  }

  // Calls a callback against the fixture's own server. The returned error tests as false on
  // success, hence the ASSERT_FALSE around successful runs.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  FakeAPI server_;
  tfsdk::schema::Meta meta_;
  tfsdk::schema::Resource resource_ = resourceNimboBareMetalServer();
};

TEST_F(BareMetalCallbacks, ReadWritesWhatTheServiceReports) {
  // user_data is put in state beforehand because the service's record does not contain it; the
  // loop at the end checks that the read leaves it alone.
  ResourceData d = Stored({{"user_data", Value::String("kept")}});
  ASSERT_FALSE(Run(resource_.Read, d));
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/baremetal/list"});
  // The read asks for one server by its ID instead of fetching the whole list.
  EXPECT_EQ(server_.last().query, "SUBID=900001");
  EXPECT_EQ(d.Id(), "900001");
  EXPECT_EQ(d.GetString("os"), "Debian 12 x64");
  EXPECT_EQ(d.GetInt("cpu_count"), 4);
  EXPECT_EQ(d.GetInt("region_id"), 9);
  EXPECT_EQ(d.GetInt("plan_id"), 100);
  EXPECT_EQ(d.GetString("default_password"), "pw");
  EXPECT_EQ(d.GetString("os_id"), "230");
  // "0" is stored as the service reports it, and this is the value that the create request must
  // later treat as no application.
  EXPECT_EQ(d.GetString("app_id"), "0");
  EXPECT_EQ(d.GetString("label"), "db");
  // The dotted key walks into the list: element 0 of v6_networks, then its field v6_main_ip.
  EXPECT_EQ(d.GetString("v6_networks.0.v6_main_ip"), "2001:db8::100");
  EXPECT_EQ(d.GetString("v6_networks.0.v6_network_size"), "64");
  for (const char* key :
       {"user_data", "script_id", "hostname", "ssh_key_ids", "enable_ipv6", "snapshot_id"}) {
    // Looks at what the read wrote, not at the value, since a value alone could not tell an
    // untouched attribute from one written as empty.
    EXPECT_EQ(d.written().count(key), 0u) << key;
  }
}

TEST_F(BareMetalCallbacks, ReadOutcomes) {
  // An empty id_after means that the object is dropped from state, which happens without an error.
  // A failure that does not say the server is gone has to keep the ID, or a short outage would
  // make the server disappear from state.
  struct Case {
    std::string name;
    Reply reply;
    std::string message;  // "" : success
    std::string id_after;
  } cases[] = {
      {"present", {200, Record()}, "", "900001"},
      {"gone", {400, "Invalid server"}, "", ""},
      {"gone, inside a longer text", {412, "Error: Invalid server. Check SUBID"}, "", ""},
      {"an empty reply is no server", {200, "[]"}, "", ""},
      {"another server's record is not this one", {200, Record("active", "900002")}, "", ""},
      {"other failure", {500, "boom"}, "Error getting bare metal server: boom", "900001"},
      {"a record that does not decode",
       {200, R"({"SUBID": "900001", "cpu_count": "many"})"},
       "Error getting bare metal server: invalid integer \"many\"",
       "900001"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/baremetal/list", c.reply);
    ResourceData d = Stored({});
    tfsdk::Error err = Run(resource_.Read, d);
    EXPECT_EQ(err.message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
}

TEST_F(BareMetalCallbacks, CreateSendsTheSourceWaitsAndReads) {
  struct Case {
    Attrs config;
    // The form body is ordered by key with capitals before small letters, so OSID comes before
    // enable_ipv6. Values are percent-encoded: the keys k1 and k2 are joined as "k1,k2" and sent
    // as k1%2Ck2. User data is sent in base64: "hi" is aGk=, which becomes aGk%3D.
    std::string body;
  } cases[] = {
      {With({{"app_id", Value::String("2")}, {"label", Value::String("db")}}),
       "APPID=2&DCID=1&METALPLANID=100&OSID=186&enable_ipv6=no&label=db&notify_activate=no"},
      {With({{"snapshot_id", Value::String("5f0e")}}),
       "DCID=1&METALPLANID=100&OSID=164&SNAPSHOTID=5f0e&enable_ipv6=no&notify_activate=no"},
      {With({{"os_id", Value::String("230")},
             {"ssh_key_ids", Strings({"k1", "k2"})},
             {"user_data", Value::String("hi")}}),
       "DCID=1&METALPLANID=100&OSID=230&SSHKEYID=k1%2Ck2&enable_ipv6=no&notify_activate=no&"
       "userdata=aGk%3D"},
  };
  for (const auto& c : cases) {
    // A server for each row, so that received() starts empty and the index and count checks below
    // hold for every row.
    FakeAPI server;
    server.SetReply({200, ""});
    server.SetReply("/v1/baremetal/create", {200, R"({"SUBID": "900001"})"});
    server.SetReply("/v1/baremetal/list", {200, Record()});
    const tfsdk::schema::Meta meta = testing::MetaFor(server.url());
    ResourceData d = BareMetal().ForCreate(c.config);
    // Called directly instead of through Run, which would send the requests to the fixture's
    // server.
    ASSERT_FALSE(resource_.Create(d, meta)) << c.body;
    EXPECT_EQ(d.Id(), "900001");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u) << c.body;  // create, one look, the read
    EXPECT_EQ(received[0].body, c.body);
    EXPECT_EQ(received[1].method + " " + received[1].path, "GET /v1/baremetal/list");
    // The create reply holds nothing but the ID, so this value must come from the list reply.
    EXPECT_EQ(d.GetString("status"), "active");
  }
}

TEST_F(BareMetalCallbacks, CreateFailures) {
  // id_after tells whether the service has made a server. Once an ID is known it stays in state
  // even if the wait fails, so the server can still be tracked and deleted. Without a usable ID
  // nothing is recorded, and the message quotes the reply with the password masked.
  struct Case {
    std::string name;
    // The list reply answers both the wait and the final read, so a failing list shows up in the
    // wait, which comes first.
    Reply create, list;
    std::string message;
    std::string id_after;
  } cases[] = {
      {"refused",
       {400, "Invalid METALPLANID"},
       {200, Record()},
       "Error creating bare metal server: Invalid METALPLANID",
       ""},
      {"no usable ID",
       {200, R"({"default_password": "pw", "status": "pending"})"},
       {200, Record()},
       R"(Error creating bare metal server: the reply names no new object (no usable "SUBID"): {"default_password":"****","status":"pending"})",
       ""},
      // The service made the server: a reply that does not decode keeps its ID.
      {"reply that does not decode",
       {200, R"({"SUBID": 900001, "cpu_count": "x"})"},
       {200, Record()},
       "",
       "900001"},
      {"unexpected status",
       {200, R"({"SUBID": "900001"})"},
       {200, Record("")},
       "Error while waiting for bare metal server (900001) to be in active state: unexpected "
       "state '', wanted target 'active'. last error: ",
       "900001"},
      {"refresh fails",
       {200, R"({"SUBID": "900001"})"},
       {500, "boom"},
       "Error while waiting for bare metal server (900001) to be in active state: Error "
       "retrieving bare metal server 900001 : boom",
       "900001"},
  };
  for (const auto& c : cases) {
    server_.SetReply("/v1/baremetal/create", c.create);
    server_.SetReply("/v1/baremetal/list", c.list);
    // One valid source, so the refusal of bad sources cannot be what fails here.
    ResourceData d = BareMetal().ForCreate(With({{"os_id", Value::String("230")}}));
    EXPECT_EQ(Run(resource_.Create, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
}

TEST_F(BareMetalCallbacks, CreateRefusesBadSourcesBeforeSending) {
  ResourceData d = BareMetal().ForCreate(kBase);
  EXPECT_EQ(Run(resource_.Create, d).message(),
            "You must set one of the following: os_id, app_id, or snapshot_id");
  // The check of the sources comes before the request, so a refused configuration cannot leave a
  // server behind.
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(BareMetalCallbacks, LabelAndTagChangeSendTwoRequestsAndNoWait) {
  ResourceData d = ForUpdate({{"label", Value::String("a")}, {"tag", Value::String("t")}},
                             {{"label", Value::String("b")}, {"tag", Value::String("u")}});
  ASSERT_FALSE(Run(resource_.Update, d));
  // The single GET is the read that ends the update. A wait would show as another GET between the
  // steps.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/baremetal/label_set", "POST /v1/baremetal/tag_set",
                                      "GET /v1/baremetal/list"}));
  const auto received = server_.received();
  EXPECT_EQ(received[0].body, "SUBID=900001&label=b");
  EXPECT_EQ(received[1].body, "SUBID=900001&tag=u");
  // Partial mode is switched off again once all steps have succeeded; while it is on, only the
  // marked attributes count as saved.
  EXPECT_FALSE(d.partial());
}

// Changes all five attributes at once to fix the order of the steps. The application and the OS
// change are each followed by a wait; label, tag and user data are not.
TEST_F(BareMetalCallbacks, UpdateStepsInOrderWithTheirWaits) {
  const Attrs old_state = {{"app_id", Value::String("1")},
                           {"label", Value::String("a")},
                           {"os_id", Value::String("186")},
                           {"tag", Value::String("t")},
                           {"user_data", Value::String("u")}};
  const Attrs new_state = {{"app_id", Value::String("2")},
                           {"label", Value::String("b")},
                           {"os_id", Value::String("215")},
                           {"tag", Value::String("t2")},
                           {"user_data", Value::String("")}};
  ResourceData d = ForUpdate(old_state, new_state);
  ASSERT_FALSE(Run(resource_.Update, d));
  // The GETs at positions 1 and 4 are the waits, and the last one is the final read. The indices
  // 0, 3 and 6 used below follow from this order.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "POST /v1/baremetal/app_change", "GET /v1/baremetal/list",
                         "POST /v1/baremetal/label_set", "POST /v1/baremetal/os_change",
                         "GET /v1/baremetal/list", "POST /v1/baremetal/tag_set",
                         "POST /v1/baremetal/set_user_data", "GET /v1/baremetal/list"}));
  const auto received = server_.received();
  EXPECT_EQ(received[0].body, "APPID=2&SUBID=900001");
  EXPECT_EQ(received[3].body, "OSID=215&SUBID=900001");
  // Clearing the user data sends the key with an empty value. Leaving the key out would not tell
  // the service to clear anything.
  EXPECT_EQ(received[6].body, "SUBID=900001&userdata=");
}

TEST_F(BareMetalCallbacks, UpdateLeavesAttributesPlannedUnknownAlone) {
  // Only the label changes; the source IDs are planned unknown (another
  // step could alter them) and must not read as "clear it".
  Attrs planned = {{"label", Value::String("b")}};
  for (const char* key : {"os_id", "app_id"}) {
    planned[key] = Value::Unknown(Type::String());
  }
  // Built by hand because the planning helper would not give these unknowns. The arguments are the
  // prior state, the plan and the configuration, in that order.
  ResourceData d(BareMetal().schema,
                 BareMetal().Object({{"label", Value::String("a")},
                                     {"os_id", Value::String("230")},
                                     {"app_id", Value::String("0")}}),
                 BareMetal().Object(planned), BareMetal().Object({{"label", Value::String("b")}}));
  // Data built by hand is given its ID here; the update needs it for the SUBID of its requests.
  d.SetId("900001");
  ASSERT_FALSE(Run(resource_.Update, d));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST /v1/baremetal/label_set", "GET /v1/baremetal/list"}));
}

// A failed step ends the update: the steps before it are marked saved, the
// failed one and the later ones are not sent or saved.
TEST_F(BareMetalCallbacks, FailedStepKeepsExactlyTheEarlierSteps) {
  // Every attribute with a step differs between the two states, so each step is reached unless an
  // earlier one fails.
  const Attrs old_state = {{"app_id", Value::String("1")},
                           {"label", Value::String("a")},
                           {"os_id", Value::String("186")},
                           {"tag", Value::String("t")},
                           {"user_data", Value::String("u")}};
  const Attrs new_state = {{"app_id", Value::String("2")},
                           {"label", Value::String("b")},
                           {"os_id", Value::String("215")},
                           {"tag", Value::String("t2")},
                           {"user_data", Value::String("v")}};
  struct Case {
    std::string fail_path;
    Reply fail;
    std::string message;
    // A step counts as saved only after its wait. In the last row app_change is accepted but the
    // list request of its wait fails, so not even app_id is saved.
    std::set<std::string> saved;
  } cases[] = {
      {"/v1/baremetal/app_change",
       {400, "no"},
       "Error changing bare metal server (900001) application: no",
       {}},
      {"/v1/baremetal/label_set",
       {400, "no"},
       "Error updating bare metal server label (900001): no",
       {"app_id"}},
      {"/v1/baremetal/os_change",
       {400, "no"},
       "Error changing bare metal server (900001) operating system: no",
       {"app_id", "label"}},
      {"/v1/baremetal/tag_set",
       {400, "no"},
       "Error updating bare metal server (900001) tag: no",
       {"app_id", "label", "os_id"}},
      {"/v1/baremetal/set_user_data",
       {400, "no"},
       "Error updating bare metal server (900001) user_data: no",
       {"app_id", "label", "os_id", "tag"}},
      {"/v1/baremetal/list",
       {500, "down"},
       "Error while waiting for bare metal server (900001) to be in active state: Error "
       "retrieving bare metal server 900001 : down",
       {}},
  };
  for (const auto& c : cases) {
    FakeAPI server;
    server.SetReply({200, ""});
    server.SetReply("/v1/baremetal/list", {200, Record()});
    // Comes after the usual replies, because in the last row it replaces the one for the list.
    server.SetReply(c.fail_path, c.fail);
    const tfsdk::schema::Meta meta = testing::MetaFor(server.url());
    ResourceData d = ForUpdate(old_state, new_state);
    EXPECT_EQ(resource_.Update(d, meta).message(), c.message) << c.fail_path;
    // Partial mode stays on after a failure. It is what limits the saved attributes to the keys
    // checked on the next line.
    EXPECT_TRUE(d.partial()) << c.fail_path;
    EXPECT_EQ(d.partial_keys(), c.saved) << c.fail_path;
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    const auto& last = received.back();
    EXPECT_EQ(last.path, c.fail_path) << "nothing is sent after the failed step";
  }
}

// The single request shows that delete returns without polling the list for the server to vanish.
TEST_F(BareMetalCallbacks, DeleteDoesNotWait) {
  ResourceData d = Stored({});
  ASSERT_FALSE(Run(resource_.Delete, d));
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /v1/baremetal/destroy"});
  EXPECT_EQ(server_.last().body, "SUBID=900001");
  // A read takes "Invalid server" as a sign that the server is gone, but delete reports it as an
  // error.
  server_.SetReply("/v1/baremetal/destroy", {400, "Invalid server"});
  EXPECT_EQ(Run(resource_.Delete, d).message(),
            "Error deleting bare metal server (900001): Invalid server");
}

TEST_F(BareMetalCallbacks, RefreshReportsTheStatus) {
  server_.SetReply("/v1/baremetal/list", {200, Record("pending")});
  ResourceData d = Stored({});
  // The first call returns the refresh function and the second pair of brackets runs it, for one
  // look at the server.
  auto pending = newBareMetalServerStatusStateRefresh(d, meta_)();
  EXPECT_FALSE(pending.Err);
  EXPECT_EQ(pending.State, "pending");
  EXPECT_TRUE(pending.Object.has_value());
  server_.SetReply("/v1/baremetal/list", {400, "Invalid server"});
  // Unlike the read, the refresh treats a missing server as an error, so a wait ends at once
  // instead of dropping the object.
  EXPECT_EQ(newBareMetalServerStatusStateRefresh(d, meta_)().Err.message(),
            "Error retrieving bare metal server 900001 : Invalid server");
}

TEST(BareMetalOSCheck, NamesTheOneSetOption) {
  // The map gives each option and whether it is set. Options that are false are ignored, and a map
  // with none set is an error, as the empty map below shows.
  EXPECT_EQ(*bareMetalServerOSCheck({{"os_id", false}, {"app_id", true}}), "app_id");
  EXPECT_FALSE(bareMetalServerOSCheck({}).ok());
}

}  // namespace
}  // namespace nimbo
