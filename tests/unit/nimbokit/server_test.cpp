// The server service against a local server: the request of every
// operation, the create form rules, and the replies that need more than
// plain decoding (bandwidth, address lists keyed by instance).
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/base64.h"
#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// A namespace-scope reference needs no capture, which is why the captureless lambdas further down
// can use it too.
const Context& ctx = Context::Background();

// Google Test builds a fresh fixture for each TEST_F, so a reply set in one test never reaches
// another. Within a test a reply stays in force until the next SetReply, which the table loops
// rely on.
class ServerOps : public ::testing::Test {
 protected:
  // Points a client with the key "KEY" at the local server. A failed ASSERT here keeps the test
  // body from running, so no operation goes out to another base URL.
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // With no pause between requests, the loops over dozens of operations finish quickly.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  // Valid only after SetUp has created client_.
  const ServerService& svc() const { return *client_->Server; }

  // Declared before client_, so it is destroyed after it: the client never outlives the server it
  // talks to.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// The inputs cover remainders of one, two and zero bytes, which give two, one and no padding
// signs. "a" is 01100001, split into 011000 (Y) and 01 filled up to 010000 (Q), hence "YQ==". The
// last input passes its length of 4 because a plain C string would end at the NUL byte; ff fe 00
// becomes "//4A" and the lone 3f becomes "Pw==".
TEST(Base64, StandardAlphabetPadded) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"#!/bin/sh\necho hi\n", "IyEvYmluL3NoCmVjaG8gaGkK"},
      {std::string("\xff\xfe\x00?", 4), "//4APw=="},  // '+' and '/' of the standard alphabet
  };
  // The input is printed on failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

// Compares whole encoded bodies, so field order counts: names come sorted by byte value, upper
// case before lower case, which puts VPSPLANID ahead of auto_backups. Options left empty or false
// are omitted, except notify_activate, which is sent as yes or no whenever an options object is
// given and is missing only when the pointer is null.
TEST_F(ServerOps, CreateFormBodies) {
  ServerOptions empty;
  // When both are set, only enable_private_network=yes is expected and the IDs are not sent.
  ServerOptions private_with_ids;
  private_with_ids.EnablePrivateNetwork = true;
  private_with_ids.NetworkID = {"net1", "net2"};
  ServerOptions ids_only;
  // Deliberately not in sorted order: field names are sorted, but the repeated NETWORKID[] values
  // must keep the order of the list.
  ids_only.NetworkID = {"net2", "net1"};
  ServerOptions keys;
  // Unlike network IDs, these share a single field, joined by commas that are then escaped:
  // a%2Cb%2Cc.
  keys.SSHKeyIDs = {"a", "b", "c"};
  // EnablePrivateNetwork stays unset here, because setting it would suppress the NETWORKID[] field
  // that this case also checks.
  ServerOptions all;
  all.IPXEChain = "https://boot.example/x";
  all.IsoID = 42;
  all.SnapshotID = "snap1";
  all.ScriptID = "7";
  all.EnableIPV6 = true;
  all.NetworkID = {"n1"};
  // A space and an ampersand show the form escaping: the value goes out as a+b%26c, so the
  // ampersand cannot start a new field.
  all.Label = "a b&c";
  all.SSHKeyIDs = {"k1"};
  all.AutoBackups = true;
  all.AppID = "5";
  // Given as plain text and encoded by Create: "abc" is sent as YWJj.
  all.UserData = "abc";
  all.NotifyActivate = true;
  all.DDOSProtection = true;
  all.ReservedIPV4 = "192.0.2.7";
  all.Hostname = "web";
  all.Tag = "prod";
  all.FirewallGroupID = "fw1";

  struct Case {
    std::string name;
    // A pointer rather than a value, so that the null case can be told apart from an empty options
    // object.
    const ServerOptions* options;
    std::string body;
  } cases[] = {
      {"no options", nullptr, "DCID=1&OSID=215&VPSPLANID=201"},
      {"all empty", &empty, "DCID=1&OSID=215&VPSPLANID=201&notify_activate=no"},
      {"private network wins over ids", &private_with_ids,
       "DCID=1&OSID=215&VPSPLANID=201&enable_private_network=yes&notify_activate=no"},
      {"network ids in list order", &ids_only,
       "DCID=1&NETWORKID%5B%5D=net2&NETWORKID%5B%5D=net1&OSID=215&VPSPLANID=201&notify_activate="
       "no"},
      {"ssh keys joined", &keys,
       "DCID=1&OSID=215&SSHKEYID=a%2Cb%2Cc&VPSPLANID=201&notify_activate=no"},
      {"every option", &all,
       "APPID=5&DCID=1&FIREWALLGROUPID=fw1&ISOID=42&NETWORKID%5B%5D=n1&OSID=215&SCRIPTID=7&"
       "SNAPSHOTID=snap1&SSHKEYID=k1&VPSPLANID=201&auto_backups=yes&ddos_protection=yes&"
       "enable_ipv6=yes&hostname=web&ipxe_chain_url=https%3A%2F%2Fboot.example%2Fx&label=a+b%26c&"
       "notify_activate=yes&reserved_ip_v4=192.0.2.7&tag=prod&userdata=YWJj"},
  };
  server_.SetReply({200, R"({"SUBID":"576965"})"});
  for (const auto& c : cases) {
    // The numbers are region, plan and operating system in that order, while the body lists them
    // as DCID=1, OSID=215, VPSPLANID=201. Distinct values make a swapped argument show up.
    auto created = svc().Create(ctx, 1, 201, 215, c.options);
    // Must be fatal, because the next check reads the value inside the result.
    ASSERT_TRUE(created.ok()) << c.name << ": " << created.error().message();
    EXPECT_EQ(created->InstanceID, "576965") << c.name;
    // Read after Create has returned, so this is the request of the current case.
    const auto req = server_.last();
    EXPECT_EQ(req.method, "POST") << c.name;
    EXPECT_EQ(req.path, "/v1/server/create") << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
  }
}

// The new server's ID is taken from the reply as text or a whole number; a
// reply that names none is an error that quotes it (the server may exist).
TEST_F(ServerOps, CreateReplies) {
  // The unusable replies cover a missing key, null, an empty string, zero, a fraction, a reply
  // that is no object and text that is no JSON. They share one message ending in the raw reply, so
  // even a parse failure is reported this way. "[]" is an error here, although the listings accept
  // it as empty.
  struct Case {
    std::string reply;
    std::string id;  // "" : the error below
    std::string error;
  } cases[] = {
      {R"({"SUBID":"576965"})", "576965", ""},
      {R"({"SUBID":576965})", "576965", ""},
      {"{}", "", R"(the reply names no new object (no usable "SUBID"): {})"},
      {R"({"SUBID":null})", "", R"(the reply names no new object (no usable "SUBID"): {"SUBID":null})"},
      {R"({"SUBID":""})", "", R"(the reply names no new object (no usable "SUBID"): {"SUBID":""})"},
      {R"({"SUBID":0})", "", R"(the reply names no new object (no usable "SUBID"): {"SUBID":0})"},
      {R"({"SUBID":1.5})", "", R"(the reply names no new object (no usable "SUBID"): {"SUBID":1.5})"},
      {"[]", "", R"(the reply names no new object (no usable "SUBID"): [])"},
      {"not json", "", R"(the reply names no new object (no usable "SUBID"): not json)"},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.reply});
    auto created = svc().Create(ctx, 1, 201, 215, nullptr);
    // An empty id selects the error branch, where the message must match in full.
    if (c.id.empty()) {
      ASSERT_FALSE(created.ok()) << c.reply;
      EXPECT_EQ(created.error().message(), c.error);
    } else {
      ASSERT_TRUE(created.ok()) << c.reply << ": " << created.error().message();
      EXPECT_EQ(created->InstanceID, c.id);
    }
  }
  // A long reply is quoted in part.
  server_.SetReply({200, "{\"x\":\"" + std::string(4000, 'y') + "\"}"});
  // The reply is 4008 bytes long: 4000 letters and 8 bytes of JSON around them. It has no SUBID,
  // so it takes the error path.
  auto created = svc().Create(ctx, 1, 201, 215, nullptr);
  ASSERT_FALSE(created.ok());
  // The limit leaves room for the fixed text plus an excerpt, while the "left out)" checked next
  // tells the reader that the quote was cut.
  EXPECT_LT(created.error().message().size(), 700u);
  EXPECT_NE(created.error().message().find("left out)"), std::string::npos);
}

// One operation: how to call it, and the request it must send.
struct OperationCase {
  std::string name;
  // Returns only the error, so operations with different result types fit into one table.
  std::function<tfsdk::Error(const ServerService&)> call;
  std::string method;
  std::string path;
  // Already encoded, and compared as raw text rather than as parsed fields.
  std::string fields;  // the body of a POST, the query of a GET
};

// Drops the value and keeps the error, which tests false after a success. It is returned by value
// because the callers pass a temporary Result that is gone once the lambda returns.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

// Builds the table shared by the request test and the error test, so an operation added here is
// covered by both. The lambdas capture by value because they outlive the local id.
std::vector<OperationCase> Operations() {
  using S = const ServerService&;
  // The space must arrive as a plus sign, so "9 9" is expected as 9+9; an ID pasted in without
  // encoding would fail each row that uses it.
  const std::string id = "9 9";  // escaped in the request
  // Fields are sorted by name as in the create form, so APPID comes before SUBID and ip after it.
  // Reading does not always mean GET: GetBackupSchedule is a POST. The setters send empty values
  // instead of omitting them, so SetLabel with "" gives "label=", the way to clear a label.
  // SetUserData encodes its argument: "ab" becomes YWI=, whose equals sign is then escaped to %3D.
  return {
      {"AddIPV4", [=](S s) { return s.AddIPV4(ctx, id); }, "POST", "/v1/server/create_ipv4",
       "SUBID=9+9"},
      {"AppInfo", [=](S s) { return Err(s.AppInfo(ctx, id)); }, "GET", "/v1/server/get_app_info",
       "SUBID=9+9"},
      {"Bandwidth", [=](S s) { return Err(s.Bandwidth(ctx, id)); }, "GET", "/v1/server/bandwidth",
       "SUBID=9+9"},
      {"ChangeApp", [=](S s) { return s.ChangeApp(ctx, id, "2"); }, "POST", "/v1/server/app_change",
       "APPID=2&SUBID=9+9"},
      {"ChangeOS", [=](S s) { return s.ChangeOS(ctx, id, "230"); }, "POST", "/v1/server/os_change",
       "OSID=230&SUBID=9+9"},
      {"Delete", [=](S s) { return s.Delete(ctx, id); }, "POST", "/v1/server/destroy", "SUBID=9+9"},
      {"DeleteReverseIPV6", [=](S s) { return s.DeleteReverseIPV6(ctx, id, "2001:db8::1"); },
       "POST", "/v1/server/reverse_delete_ipv6", "SUBID=9+9&ip=2001%3Adb8%3A%3A1"},
      {"DestroyIPV4", [=](S s) { return s.DestroyIPV4(ctx, id, "192.0.2.1"); }, "POST",
       "/v1/server/destroy_ipv4", "SUBID=9+9&ip=192.0.2.1"},
      {"DisableBackup", [=](S s) { return s.DisableBackup(ctx, id); }, "POST",
       "/v1/server/backup_disable", "SUBID=9+9"},
      {"DisablePrivateNetwork", [=](S s) { return s.DisablePrivateNetwork(ctx, id, "net1"); },
       "POST", "/v1/server/private_network_disable", "NETWORKID=net1&SUBID=9+9"},
      {"EnableBackup", [=](S s) { return s.EnableBackup(ctx, id); }, "POST",
       "/v1/server/backup_enable", "SUBID=9+9"},
      {"EnableIPV6", [=](S s) { return s.EnableIPV6(ctx, id); }, "POST", "/v1/server/ipv6_enable",
       "SUBID=9+9"},
      {"EnablePrivateNetwork", [=](S s) { return s.EnablePrivateNetwork(ctx, id, "net1"); }, "POST",
       "/v1/server/private_network_enable", "NETWORKID=net1&SUBID=9+9"},
      {"GetBackupSchedule", [=](S s) { return Err(s.GetBackupSchedule(ctx, id)); }, "POST",
       "/v1/server/backup_get_schedule", "SUBID=9+9"},
      {"GetServer", [=](S s) { return Err(s.GetServer(ctx, id)); }, "GET", "/v1/server/list",
       "SUBID=9+9"},
      {"GetUserData", [=](S s) { return Err(s.GetUserData(ctx, id)); }, "GET",
       "/v1/server/get_user_data", "SUBID=9+9"},
      {"Halt", [=](S s) { return s.Halt(ctx, id); }, "POST", "/v1/server/halt", "SUBID=9+9"},
      {"IPV4Info", [=](S s) { return Err(s.IPV4Info(ctx, id, false)); }, "GET",
       "/v1/server/list_ipv4", "SUBID=9+9"},
      {"IPV4Info(public)", [=](S s) { return Err(s.IPV4Info(ctx, id, true)); }, "GET",
       "/v1/server/list_ipv4", "SUBID=9+9&public_network=9+9"},
      {"IPV6Info", [=](S s) { return Err(s.IPV6Info(ctx, id)); }, "GET", "/v1/server/list_ipv6",
       "SUBID=9+9"},
      {"IsoAttach", [=](S s) { return s.IsoAttach(ctx, id, "24"); }, "POST",
       "/v1/server/iso_attach", "ISOID=24&SUBID=9+9"},
      {"IsoDetach", [=](S s) { return s.IsoDetach(ctx, id); }, "POST", "/v1/server/iso_detach",
       "SUBID=9+9"},
      {"IsoStatus", [=](S s) { return Err(s.IsoStatus(ctx, id)); }, "GET", "/v1/server/iso_status",
       "SUBID=9+9"},
      {"List", [=](S s) { return Err(s.List(ctx)); }, "GET", "/v1/server/list", ""},
      {"ListApps", [=](S s) { return Err(s.ListApps(ctx, id)); }, "GET",
       "/v1/server/app_change_list", "SUBID=9+9"},
      {"ListByLabel", [=](S s) { return Err(s.ListByLabel(ctx, "a&b")); }, "GET", "/v1/server/list",
       "label=a%26b"},
      {"ListByMainIP", [=](S s) { return Err(s.ListByMainIP(ctx, "192.0.2.1")); }, "GET",
       "/v1/server/list", "main_ip=192.0.2.1"},
      {"ListByTag", [=](S s) { return Err(s.ListByTag(ctx, "web")); }, "GET", "/v1/server/list",
       "tag=web"},
      {"ListOS", [=](S s) { return Err(s.ListOS(ctx, id)); }, "GET", "/v1/server/os_change_list",
       "SUBID=9+9"},
      {"ListPrivateNetworks", [=](S s) { return Err(s.ListPrivateNetworks(ctx, id)); }, "GET",
       "/v1/server/private_networks", "SUBID=9+9"},
      {"ListReverseIPV6", [=](S s) { return Err(s.ListReverseIPV6(ctx, id)); }, "GET",
       "/v1/server/reverse_list_ipv6", "SUBID=9+9"},
      {"ListUpgradePlan", [=](S s) { return Err(s.ListUpgradePlan(ctx, id)); }, "GET",
       "/v1/server/upgrade_plan_list", "SUBID=9+9"},
      {"Neighbors", [=](S s) { return Err(s.Neighbors(ctx, id)); }, "GET", "/v1/server/neighbors",
       "SUBID=9+9"},
      {"Reboot", [=](S s) { return s.Reboot(ctx, id); }, "POST", "/v1/server/reboot", "SUBID=9+9"},
      {"Reinstall", [=](S s) { return s.Reinstall(ctx, id); }, "POST", "/v1/server/reinstall",
       "SUBID=9+9"},
      {"RestoreBackup", [=](S s) { return s.RestoreBackup(ctx, id, "b1"); }, "POST",
       "/v1/server/restore_backup", "BACKUPID=b1&SUBID=9+9"},
      {"RestoreSnapshot", [=](S s) { return s.RestoreSnapshot(ctx, id, "s1"); }, "POST",
       "/v1/server/restore_snapshot", "SNAPSHOTID=s1&SUBID=9+9"},
      {"SetBackupSchedule",
       [=](S s) {
         // Fills in each kind of field to show which ones are sent: the expected body has
         // cron_type, dom, dow and hour, but neither Enabled nor NextRun.
         BackupSchedule b;
         b.Enabled = true;
         b.NextRun = "never sent";
         b.CronType = "weekly";
         b.Hour = 4;
         // Zero is a real value here and must appear as dow=0, not be dropped as unset.
         b.Dow = 0;
         b.Dom = 31;
         return s.SetBackupSchedule(ctx, id, b);
       },
       "POST", "/v1/server/backup_set_schedule", "SUBID=9+9&cron_type=weekly&dom=31&dow=0&hour=4"},
      {"SetDefaultReverseIPV4", [=](S s) { return s.SetDefaultReverseIPV4(ctx, id, "192.0.2.1"); },
       "POST", "/v1/server/reverse_default_ipv4", "SUBID=9+9&ip=192.0.2.1"},
      {"SetFirewallGroup", [=](S s) { return s.SetFirewallGroup(ctx, id, "fw1"); }, "POST",
       "/v1/server/firewall_group_set", "FIREWALLGROUPID=fw1&SUBID=9+9"},
      {"SetLabel", [=](S s) { return s.SetLabel(ctx, id, ""); }, "POST", "/v1/server/label_set",
       "SUBID=9+9&label="},
      {"SetReverseIPV4", [=](S s) { return s.SetReverseIPV4(ctx, id, "192.0.2.1", "h.example"); },
       "POST", "/v1/server/reverse_set_ipv4", "SUBID=9+9&entry=h.example&ip=192.0.2.1"},
      {"SetReverseIPV6", [=](S s) { return s.SetReverseIPV6(ctx, id, "2001:db8::1", "h"); }, "POST",
       "/v1/server/reverse_set_ipv6", "SUBID=9+9&entry=h&ip=2001%3Adb8%3A%3A1"},
      {"SetTag", [=](S s) { return s.SetTag(ctx, id, "web"); }, "POST", "/v1/server/tag_set",
       "SUBID=9+9&tag=web"},
      {"SetUserData", [=](S s) { return s.SetUserData(ctx, id, "ab"); }, "POST",
       "/v1/server/set_user_data", "SUBID=9+9&userdata=YWI%3D"},
      {"SetUserData(empty)", [=](S s) { return s.SetUserData(ctx, id, ""); }, "POST",
       "/v1/server/set_user_data", "SUBID=9+9&userdata="},
      {"Start", [=](S s) { return s.Start(ctx, id); }, "POST", "/v1/server/start", "SUBID=9+9"},
      {"UpgradePlan", [=](S s) { return s.UpgradePlan(ctx, id, "202"); }, "POST",
       "/v1/server/upgrade_plan", "SUBID=9+9&VPSPLANID=202"},
  };
}

// Runs the whole table against a single canned reply and checks method, path, fields and key.
// Operations that return a record must also accept "[]" and succeed.
TEST_F(ServerOps, EveryOperationSendsItsRequest) {
  // "[]" is what the service answers for "nothing": no operation may choke on it.
  server_.SetReply({200, "[]"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(svc());
    EXPECT_FALSE(err) << op.name << ": " << err.message();
    // Fetched inside the loop, since the next call replaces it.
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    // Fields travel in exactly one place, the body for a POST and the query for a GET, and the
    // other place must be empty.
    if (op.method == "POST") {
      EXPECT_EQ(req.body, op.fields) << op.name;
      EXPECT_EQ(req.query, "") << op.name;
    } else {
      EXPECT_EQ(req.query, op.fields) << op.name;
      EXPECT_EQ(req.body, "") << op.name;
    }
    // Header returns a pointer that is null when the header is absent, so this fatal check has to
    // come before the dereference.
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
    EXPECT_EQ(*req.Header("Api-Key"), "KEY") << op.name;
  }
}

// The error message must be the reply body and nothing else, with no status code or prefix added.
// The double space in the text also shows that whitespace is kept. This holds for operations
// returning a plain error and for those returning a Result.
TEST_F(ServerOps, ServiceErrorsComeBackAsTheBody) {
  server_.SetReply({412, "Invalid server.  Check SUBID value and ensure your API key matches"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(svc());
    EXPECT_EQ(err.message(), "Invalid server.  Check SUBID value and ensure your API key matches")
        << op.name;
  }
}

// The reply is the bare record, not an object keyed by instance as in the listings. Many members
// are named differently from their JSON keys, such as VPSCpus for vcpu_count and RegionID for
// DCID, and those mappings are checked here. An unknown key, even one holding an object, must not
// cause an error.
TEST_F(ServerOps, GetServerDecodesTheRecord) {
  server_.SetReply({200, R"({
    "SUBID": "576965", "os": "Debian 12 x64", "ram": "1024 MB", "disk": "Virtual 25 GB",
    "main_ip": "192.0.2.10", "vcpu_count": "1", "location": "New Jersey", "DCID": "1",
    "default_password": "pw", "date_created": "2024-01-01 00:00:00", "pending_charges": "0.01",
    "status": "active", "cost_per_month": "5.00", "current_bandwidth_gb": 0.5,
    "allowed_bandwidth_gb": "1000", "netmask_v4": "255.255.255.0", "gateway_v4": "192.0.2.1",
    "power_status": "running", "server_state": "ok", "VPSPLANID": "201",
    "v6_networks": [{"v6_network": "2001:db8::", "v6_main_ip": "2001:db8::1", "v6_network_size": "64"}],
    "label": "web", "internal_ip": "10.0.0.3", "kvm_url": "https://kvm.example/x",
    "auto_backups": "no", "tag": "t", "OSID": "230", "APPID": "0", "FIREWALLGROUPID": "fw",
    "unknown_key": {"ignored": true}})"});
  auto s = svc().GetServer(ctx, "576965");
  // Fatal, because the checks below read through s.
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->InstanceID, "576965");
  EXPECT_EQ(s->VPSCpus, "1");
  EXPECT_EQ(s->RegionID, "1");
  EXPECT_EQ(s->Created, "2024-01-01 00:00:00");
  EXPECT_EQ(s->Cost, "5.00");
  // Usage arrives as a JSON number, while the allowance beside it in the reply is text.
  EXPECT_DOUBLE_EQ(s->CurrentBandwidth, 0.5);
  EXPECT_EQ(s->PowerStatus, "running");
  EXPECT_EQ(s->PlanID, "201");
  // Fatal, so that the element access below cannot run on an empty list.
  ASSERT_EQ(s->V6Networks.size(), 1u);
  // The outer parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(s->V6Networks[0], (V6Network{"2001:db8::", "2001:db8::1", "64"}));
  EXPECT_EQ(s->KVMUrl, "https://kvm.example/x");
  EXPECT_EQ(s->OsID, "230");
  EXPECT_EQ(s->AppID, "0");
  EXPECT_EQ(s->FirewallGroupID, "fw");
}

// Covers a number where text is due, text where a number is due, an object where a list is due,
// and a reply that is no JSON. One bad field fails the whole call. Create differs here, accepting
// its SUBID as text or as a number.
TEST_F(ServerOps, GetServerIsStrictAboutKinds) {
  // The record is not lenient: an ID sent as a number is a decoding error.
  for (const std::string body : {R"({"DCID": 1})", R"({"current_bandwidth_gb": "0.5"})",
                                 R"({"v6_networks": {}})", "not json"}) {
    server_.SetReply({200, body});
    auto s = svc().GetServer(ctx, "1");
    EXPECT_FALSE(s.ok()) << body;
  }
}

// The reply lists "b" before "a", and the result must keep that order rather than sort by key. The
// keys themselves are not used as IDs in the result; those come from the NETWORKID inside each
// record.
TEST_F(ServerOps, KeyedListings) {
  server_.SetReply({200, R"({"b": {"NETWORKID": "b", "mac_address": "m2", "ip_address": "10.0.0.2"},
                             "a": {"NETWORKID": "a", "mac_address": "m1", "ip_address": "10.0.0.1"}})"});
  auto nets = svc().ListPrivateNetworks(ctx, "1");
  ASSERT_TRUE(nets.ok()) << nets.error().message();
  EXPECT_EQ(*nets, (std::vector<PrivateNetwork>{{"b", "m2", "10.0.0.2"}, {"a", "m1", "10.0.0.1"}}));

  server_.SetReply({200, "[]"});
  auto none = svc().List(ctx);
  // An empty listing is a success with no elements, not an error.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // "[ ]" is not the service's empty marker: a listing must be an object.
  server_.SetReply({200, "[ ]"});
  EXPECT_FALSE(svc().List(ctx).ok());
}

// Each entry maps names to text. The incoming list decides which dates exist, and outgoing counts
// are matched by date, not by position: in the first case outgoing starts with 2024-01-02, yet its
// "2" lands in the second entry. In the short-pairs case only ["2024-01-02", "20"] has both parts,
// and the outgoing pair lacks its count, so a single entry without an outgoing key remains.
TEST_F(ServerOps, Bandwidth) {
  struct Case {
    std::string name;
    std::string body;
    // A missing count shows as an absent key, not as "0" or an empty string, so readers of an
    // entry have to look the key up.
    std::vector<BandwidthEntry> want;
  } cases[] = {
      {"merged by date",
       R"({"incoming_bytes": [["2024-01-01", "10"], ["2024-01-02", "20"]],
           "outgoing_bytes": [["2024-01-02", "2"], ["2024-01-01", "1"]]})",
       {{{"date", "2024-01-01"}, {"incoming", "10"}, {"outgoing", "1"}},
        {{"date", "2024-01-02"}, {"incoming", "20"}, {"outgoing", "2"}}}},
      {"outgoing without incoming is dropped",
       R"({"incoming_bytes": [["2024-01-01", "10"]],
           "outgoing_bytes": [["2024-01-09", "9"], ["2024-01-01", "1"]]})",
       {{{"date", "2024-01-01"}, {"incoming", "10"}, {"outgoing", "1"}}}},
      {"incoming without outgoing has no outgoing key",
       R"({"incoming_bytes": [["2024-01-01", "10"]], "outgoing_bytes": []})",
       {{{"date", "2024-01-01"}, {"incoming", "10"}}}},
      {"short pairs are skipped",
       R"({"incoming_bytes": [["2024-01-01"], [], ["2024-01-02", "20"]],
           "outgoing_bytes": [["2024-01-02"]]})",
       {{{"date", "2024-01-02"}, {"incoming", "20"}}}},
      {"empty reply", "[]", {}},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.body});
    auto got = svc().Bandwidth(ctx, "1");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A number in place of text rejects the whole reply, unlike a short pair, which is merely
  // skipped.
  server_.SetReply({200, R"({"incoming_bytes": [["2024-01-01", 10]]})"});
  EXPECT_FALSE(svc().Bandwidth(ctx, "1").ok()) << "a byte count must be text";
}

// The requested ID does not select the list. The case with several keys asks for 576965, gets a
// reply keyed "1" and "2", and expects the list under "2" because it comes last. Fields absent
// from a record are left empty, and a reply without keys gives an empty list.
TEST_F(ServerOps, IPV4InfoTakesTheListUnderTheInstanceKey) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<IPV4> want;
  } cases[] = {
      {"one key",
       R"({"576965": [{"ip": "192.0.2.10", "netmask": "255.255.255.0", "gateway": "192.0.2.1",
                       "type": "main_ip", "reverse": "h.example"},
                      {"ip": "10.0.0.3", "netmask": "255.255.0.0", "gateway": "", "type": "private",
                       "reverse": ""}]})",
       {{"192.0.2.10", "255.255.255.0", "192.0.2.1", "main_ip", "h.example"},
        {"10.0.0.3", "255.255.0.0", "", "private", ""}}},
      {"several keys: the last one",
       R"({"1": [{"ip": "192.0.2.1"}], "2": [{"ip": "192.0.2.2"}]})",
       {{"192.0.2.2", "", "", "", ""}}},
      {"empty object", "{}", {}},
      {"empty marker", "[]", {}},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.body});
    auto got = svc().IPV4Info(ctx, "576965", false);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Both replies are objects keyed by instance whose values are lists. ListReverseIPV6 joins the
// lists of several keys, whereas IPV4Info keeps only the last one.
TEST_F(ServerOps, IPV6InfoAndReverseListings) {
  server_.SetReply({200, R"({"576965": [{"ip": "2001:db8::1", "network": "2001:db8::",
                                         "network_size": "64", "type": "main_ip"}]})"});
  auto v6 = svc().IPV6Info(ctx, "576965");
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(*v6, (std::vector<IPV6>{{"2001:db8::1", "2001:db8::", "64", "main_ip"}}));

  server_.SetReply({200, R"({"576965": [{"ip": "2001:db8::1", "reverse": "a"}]})"});
  EXPECT_EQ(*svc().ListReverseIPV6(ctx, "576965"),
            (std::vector<ReverseIPV6>{{"2001:db8::1", "a"}}));
  // Reverse entries of every key are concatenated, each list in its order.
  server_.SetReply({200, R"({"1": [{"ip": "x", "reverse": "a"}, {"ip": "y", "reverse": "b"}],
                             "2": [{"ip": "z", "reverse": "c"}]})"});
  // The request names "1", yet "z" from under key "2" is expected too, so the result is not
  // filtered by instance.
  EXPECT_EQ(*svc().ListReverseIPV6(ctx, "1"),
            (std::vector<ReverseIPV6>{{"x", "a"}, {"y", "b"}, {"z", "c"}}));
}

// Compares the query as received, before any decoding. A space becomes a plus sign, slash and
// asterisk become %2F and %2A, and the two UTF-8 bytes of an accented letter are escaped one by
// one as %C3%A9. Hex digits must be upper case, so a layer that decoded and re-encoded the query
// in another style would be noticed.
TEST_F(ServerOps, QueriesGoOutExactlyAsEncoded) {
  // Escapes with letters in them are where a rewrite of the query shows.
  server_.SetReply({200, "[]"});
  struct Case {
    std::string name;
    std::function<tfsdk::Error(const ServerService&)> call;
    std::string query;
  };
  const Case cases[] = {
      {"GetServer", [](const ServerService& s) { return s.GetServer(ctx, "a/b*").error(); },
       "SUBID=a%2Fb%2A"},
      {"ListByLabel",
       [](const ServerService& s) { return s.ListByLabel(ctx, "a b&c/\xc3\xa9").error(); },
       "label=a+b%26c%2F%C3%A9"},
      {"ListByMainIP",
       [](const ServerService& s) { return s.ListByMainIP(ctx, "2001:db8::1").error(); },
       "main_ip=2001%3Adb8%3A%3A1"},
      {"ListByTag", [](const ServerService& s) { return s.ListByTag(ctx, "x:*").error(); },
       "tag=x%3A%2A"},
  };
  for (const Case& tc : cases) {
    tfsdk::Error err = tc.call(svc());
    EXPECT_FALSE(err) << tc.name << ": " << err.message();
    EXPECT_EQ(server_.last().query, tc.query) << tc.name;
  }
}

TEST_F(ServerOps, OneOddLabelDoesNotFailTheListing) {
  // Invalid UTF-8 and unpaired surrogate escapes decode as U+FFFD; the
  // records around them decode as usual.
  server_.SetReply({200, "{\"1\": {\"SUBID\": \"1\", \"label\": \"web\"},"
                         " \"2\": {\"SUBID\": \"2\", \"label\": \"a\xff" "b\\ud800\"},"
                         " \"3\": {\"SUBID\": \"3\", \"label\": \"db \\ud83d\\ude00\"}}"});
  auto servers = svc().List(ctx);
  ASSERT_TRUE(servers.ok()) << servers.error().message();
  // Fatal, since the checks below index the three records, which come in reply order.
  ASSERT_EQ(servers->size(), 3u);
  EXPECT_EQ((*servers)[0].Label, "web");
  EXPECT_EQ((*servers)[1].InstanceID, "2");
  EXPECT_EQ((*servers)[1].Label, "a\uFFFDb\uFFFD");
  EXPECT_EQ((*servers)[2].Label, "db \U0001F600");
}

// Checks the lists of bare integers and the small records. The lists take JSON numbers only, so
// ["202"] is refused instead of converted.
TEST_F(ServerOps, IntegerListsAndSmallRecords) {
  server_.SetReply({200, "[202, 203]"});
  EXPECT_EQ(*svc().ListUpgradePlan(ctx, "1"), (std::vector<int64_t>{202, 203}));
  server_.SetReply({200, R"(["202"])"});
  EXPECT_FALSE(svc().Neighbors(ctx, "1").ok()) << "IDs are JSON numbers";

  server_.SetReply({200, R"({"enabled": true, "cron_type": "daily", "next_scheduled_time_utc":
                             "2024-01-02 04:00:00", "hour": 4, "dow": 1, "dom": 2})"});
  auto schedule = svc().GetBackupSchedule(ctx, "1");
  ASSERT_TRUE(schedule.ok()) << schedule.error().message();
  EXPECT_TRUE(schedule->Enabled);
  EXPECT_EQ(schedule->CronType, "daily");
  // Filled from next_scheduled_time_utc; SetBackupSchedule does not send this member back.
  EXPECT_EQ(schedule->NextRun, "2024-01-02 04:00:00");
  EXPECT_EQ(schedule->Hour, 4);
  EXPECT_EQ(schedule->Dow, 1);
  EXPECT_EQ(schedule->Dom, 2);

  server_.SetReply({200, R"({"userdata": "YWI="})"});
  // Reading does not undo the encoding that SetUserData applies: "YWI=" stands for "ab" and is
  // handed over still encoded. A caller who writes it back unchanged would have it encoded a
  // second time.
  EXPECT_EQ(svc().GetUserData(ctx, "1")->UserData, "YWI=") << "returned as the service sent it";
  server_.SetReply({200, R"({"app_info": "text"})"});
  EXPECT_EQ(svc().AppInfo(ctx, "1")->AppInfo, "text");
  server_.SetReply({200, R"({"state": "ready", "ISOID": "24"})"});
  auto iso = svc().IsoStatus(ctx, "1");
  EXPECT_EQ(iso->State, "ready");
  // The ID is text here, while ServerOptions takes its IsoID as a number.
  EXPECT_EQ(iso->IsoID, "24");
}

}  // namespace
}  // namespace nimbokit
