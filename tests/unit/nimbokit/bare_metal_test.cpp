// The bare-metal service against a local server: the request of every
// operation, the create form and the ID taken from its reply, and the
// replies that need more than plain decoding (bandwidth, address lists
// keyed by server, the lenient record).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

const Context& ctx = Context::Background();

// Each test gets a server and client of its own, so a reply set in one test cannot answer a
// request of another.
class BareMetalOps : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    // If this fails, googletest skips the test body, so nothing is called on a client without the
    // local address.
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // Keeps the limiter from spacing out the many requests the tables send.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  const BareMetalServerService& svc() const { return *client_->BareMetalServer; }

  // Members are destroyed in reverse order, so the client goes first, while the server still
  // exists.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// Region, plan and OS are sent even when empty, while an option left empty is omitted, so null
// options and default options give the same form. Fields are expected sorted by name with capitals
// first, whatever order the options were set in.
TEST_F(BareMetalOps, CreateFormBodies) {
  BareMetalServerOptions empty;
  BareMetalServerOptions ipv6_no;
  // "no" differs from unset: it is sent as enable_ipv6=no, where an empty switch would leave the
  // field out.
  ipv6_no.EnableIPV6 = "no";
  BareMetalServerOptions keys;
  // The keys share one SSHKEYID field, joined by a comma that is escaped as %2C. This differs from
  // the user rights, which repeat their field.
  keys.SSHKeyIDs = {"k1", "k2"};
  BareMetalServerOptions all;
  all.StartupScriptID = "7";
  all.SnapshotID = "snap1";
  all.EnableIPV6 = "yes";
  all.Label = "a b&c";
  all.SSHKeyIDs = {"k1"};
  all.AppID = "5";
  // Given as plain text and sent as base64, so "abc" goes out as "YWJj". A caller that encoded it
  // beforehand would have it encoded twice.
  all.UserData = "abc";
  all.NotifyActivate = "yes";
  all.Hostname = "metal";
  all.Tag = "prod";
  all.ReservedIPV4 = "192.0.2.7";

  struct Case {
    std::string name;
    std::string region, plan, os;
    const BareMetalServerOptions* options;
    std::string body;
  } cases[] = {
      {"no options", "1", "100", "230", nullptr, "DCID=1&METALPLANID=100&OSID=230"},
      {"empty IDs are sent too", "", "", "", nullptr, "DCID=&METALPLANID=&OSID="},
      {"all empty", "1", "100", "230", &empty, "DCID=1&METALPLANID=100&OSID=230"},
      {"a switch of no is sent", "1", "100", "230", &ipv6_no,
       "DCID=1&METALPLANID=100&OSID=230&enable_ipv6=no"},
      {"ssh keys joined", "1", "100", "230", &keys,
       "DCID=1&METALPLANID=100&OSID=230&SSHKEYID=k1%2Ck2"},
      {"every option", "9", "101", "164", &all,
       "APPID=5&DCID=9&METALPLANID=101&OSID=164&SCRIPTID=7&SNAPSHOTID=snap1&SSHKEYID=k1&"
       "enable_ipv6=yes&hostname=metal&label=a+b%26c&notify_activate=yes&"
       "reserved_ip_v4=192.0.2.7&tag=prod&userdata=YWJj"},
  };
  // One reply serves the whole table, as the cases differ in their requests alone.
  server_.SetReply({200, R"({"SUBID":"900001"})"});
  for (const auto& c : cases) {
    auto created = svc().Create(ctx, c.region, c.plan, c.os, c.options);
    ASSERT_TRUE(created.ok()) << c.name << ": " << created.error().message();
    EXPECT_EQ(created->BareMetalServerID, "900001") << c.name;
    const auto req = server_.last();
    EXPECT_EQ(req.method + " " + req.path, "POST /v1/baremetal/create") << c.name;
    EXPECT_EQ(req.body, c.body) << c.name;
  }
}

// The new ID is never lost to a reply that does not decode, and an ID that
// is not usable is never taken.
TEST_F(BareMetalOps, CreateTakesTheIDFromTheReplyAlone) {
  // Builds the expected message around the reply. The argument is the text as it should be quoted,
  // which equals the reply except where a password is masked.
  auto refused = [](const std::string& quoted) {
    return R"(the reply names no new object (no usable "SUBID"): )" + quoted;
  };
  // An ID is taken from non-empty text or a whole number; zero in either form, 1.5, true, null and
  // a bare array are refused. Members of the wrong kind beside a good ID, such as a cpu_count of
  // "four", do no harm. A body that is not JSON gives the same message as one without an ID.
  // Masking reaches nested objects too, and the masked reply is written out anew without its
  // spaces.
  struct Case {
    std::string reply;
    std::string id;       // "" : fails
    std::string message;  // when it fails
  } cases[] = {
      {R"({"SUBID": "900001"})", "900001", ""},
      {R"({"SUBID": 900001})", "900001", ""},
      {R"({"SUBID": "900001", "cpu_count": "four", "v6_networks": 3})", "900001", ""},
      {R"({"SUBID": "900001", "status": {"not": "text"}})", "900001", ""},
      {R"({"status": "pending"})", "", refused(R"({"status": "pending"})")},
      {"[]", "", refused("[]")},
      {R"({"SUBID": ""})", "", refused(R"({"SUBID": ""})")},
      {R"({"SUBID": "0"})", "", refused(R"({"SUBID": "0"})")},
      {R"({"SUBID": 0})", "", refused(R"({"SUBID": 0})")},
      {R"({"SUBID": 1.5})", "", refused(R"({"SUBID": 1.5})")},
      {R"({"SUBID": true})", "", refused(R"({"SUBID": true})")},
      {R"({"SUBID": null})", "", refused(R"({"SUBID": null})")},
      {R"(["900001"])", "", refused(R"(["900001"])")},
      {"created", "", refused("created")},
      // The password of the server it may have made never reaches the message.
      {R"({"SUBID": null, "default_password": "s3cret!", "x": [{"password": "p2"}]})", "",
       refused(R"({"SUBID":null,"default_password":"****","x":[{"password":"****"}]})")},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.reply});
    auto created = svc().Create(ctx, "1", "100", "230", nullptr);
    if (c.id.empty()) {
      // Fatal, because the next line reads the error, which a successful result does not have to
      // offer.
      ASSERT_FALSE(created.ok()) << c.reply;
      EXPECT_EQ(created.error().message(), c.message) << c.reply;
    } else {
      ASSERT_TRUE(created.ok()) << c.reply << ": " << created.error().message();
      EXPECT_EQ(created->BareMetalServerID, c.id) << c.reply;
    }
  }
  // A service error is the body, unchanged.
  server_.SetReply({400, "Invalid METALPLANID"});
  // The text about a missing object is for successful replies; an error status passes its body
  // through without it.
  EXPECT_EQ(svc().Create(ctx, "1", "1", "230", nullptr).error().message(), "Invalid METALPLANID");
}

// The method decides where `fields` is looked for, and the other place, query or body, must then
// be empty. The call takes the service as an argument, so the table can be built without a
// fixture.
struct OperationCase {
  std::string name;
  std::function<tfsdk::Error(const BareMetalServerService&)> call;
  std::string method;
  std::string path;
  std::string fields;  // the body of a POST, the query of a GET
};

// Lets operations that return a value share the table's error-returning signature; the value
// itself is dropped.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

// Covers the operations other than Create, which has its own tests because it fails on the "[]"
// reply used with this table. GetServer, List and the three ListBy calls share one path and differ
// only in their query. An empty argument is still sent: SetLabel gives "label=" and ListByTag
// gives "tag=", not a request without the field.
std::vector<OperationCase> Operations() {
  using S = const BareMetalServerService&;
  const std::string id = "9 9";  // escaped in the request
  const std::string p = "/v1/baremetal/";
  // The lambdas capture by value because they run after this function has returned; a reference to
  // `id` would dangle. User data is base64 here as in the create form: "ab" becomes "YWI=", with
  // the equals sign escaped as %3D.
  return {
      {"AppInfo", [=](S s) { return Err(s.AppInfo(ctx, id)); }, "GET", p + "get_app_info",
       "SUBID=9+9"},
      {"Bandwidth", [=](S s) { return Err(s.Bandwidth(ctx, id)); }, "GET", p + "bandwidth",
       "SUBID=9+9"},
      {"ChangeApp", [=](S s) { return s.ChangeApp(ctx, id, "2"); }, "POST", p + "app_change",
       "APPID=2&SUBID=9+9"},
      {"ChangeOS", [=](S s) { return s.ChangeOS(ctx, id, "230"); }, "POST", p + "os_change",
       "OSID=230&SUBID=9+9"},
      {"Delete", [=](S s) { return s.Delete(ctx, id); }, "POST", p + "destroy", "SUBID=9+9"},
      {"EnableIPV6", [=](S s) { return s.EnableIPV6(ctx, id); }, "POST", p + "ipv6_enable",
       "SUBID=9+9"},
      {"GetServer", [=](S s) { return Err(s.GetServer(ctx, id)); }, "GET", p + "list", "SUBID=9+9"},
      {"GetUserData", [=](S s) { return Err(s.GetUserData(ctx, id)); }, "GET", p + "get_user_data",
       "SUBID=9+9"},
      {"Halt", [=](S s) { return s.Halt(ctx, id); }, "POST", p + "halt", "SUBID=9+9"},
      {"IPV4Info", [=](S s) { return Err(s.IPV4Info(ctx, id)); }, "GET", p + "list_ipv4",
       "SUBID=9+9"},
      {"IPV6Info", [=](S s) { return Err(s.IPV6Info(ctx, id)); }, "GET", p + "list_ipv6",
       "SUBID=9+9"},
      {"List", [=](S s) { return Err(s.List(ctx)); }, "GET", p + "list", ""},
      {"ListApps", [=](S s) { return Err(s.ListApps(ctx, id)); }, "GET", p + "app_change_list",
       "SUBID=9+9"},
      {"ListByLabel", [=](S s) { return Err(s.ListByLabel(ctx, "a&b")); }, "GET", p + "list",
       "label=a%26b"},
      {"ListByMainIP", [=](S s) { return Err(s.ListByMainIP(ctx, "192.0.2.1")); }, "GET",
       p + "list", "main_ip=192.0.2.1"},
      {"ListByTag", [=](S s) { return Err(s.ListByTag(ctx, "web")); }, "GET", p + "list",
       "tag=web"},
      {"ListByTag empty", [=](S s) { return Err(s.ListByTag(ctx, "")); }, "GET", p + "list",
       "tag="},
      {"ListOS", [=](S s) { return Err(s.ListOS(ctx, id)); }, "GET", p + "os_change_list",
       "SUBID=9+9"},
      {"Reboot", [=](S s) { return s.Reboot(ctx, id); }, "POST", p + "reboot", "SUBID=9+9"},
      {"Reinstall", [=](S s) { return s.Reinstall(ctx, id); }, "POST", p + "reinstall",
       "SUBID=9+9"},
      {"SetLabel", [=](S s) { return s.SetLabel(ctx, id, ""); }, "POST", p + "label_set",
       "SUBID=9+9&label="},
      {"SetTag", [=](S s) { return s.SetTag(ctx, id, "web"); }, "POST", p + "tag_set",
       "SUBID=9+9&tag=web"},
      {"SetUserData", [=](S s) { return s.SetUserData(ctx, id, "ab"); }, "POST",
       p + "set_user_data", "SUBID=9+9&userdata=YWI%3D"},
      {"SetUserData empty", [=](S s) { return s.SetUserData(ctx, id, ""); }, "POST",
       p + "set_user_data", "SUBID=9+9&userdata="},
  };
}

TEST_F(BareMetalOps, EveryOperationSendsItsRequest) {
  // "[]" is what the service answers for "nothing": no operation but a
  // create may choke on it.
  server_.SetReply({200, "[]"});
  // The loop stays on after a failed expectation, and the operation name in each message tells
  // which row it was.
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(svc());
    EXPECT_FALSE(err) << op.name << ": " << err.message();
    // Read straight after the call, since the next operation replaces it.
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    // The same table column is matched against the body for a POST and the query for a GET; the
    // check after it makes sure nothing went to the other place.
    EXPECT_EQ(op.method == "POST" ? req.body : req.query, op.fields) << op.name;
    EXPECT_EQ(op.method == "POST" ? req.query : req.body, "") << op.name;
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
  }
}

TEST_F(BareMetalOps, ServiceErrorsComeBackAsTheBody) {
  // The double space is part of the check: the body must come back unaltered, not trimmed or
  // reformatted. Calls that normally decode a reply must report this text too, rather than a
  // decoding failure.
  server_.SetReply({412, "Invalid server.  Check SUBID value"});
  for (const auto& op : Operations()) {
    EXPECT_EQ(op.call(svc()).message(), "Invalid server.  Check SUBID value") << op.name;
  }
}

TEST_F(BareMetalOps, GetServerDecodesLeniently) {
  // Numbers and texts are mixed on purpose of the check: cpu_count "4" becomes the number 4,
  // METALPLANID 100 is taken as it is, and OSID 230 becomes the text "230". The element "junk" in
  // the network list is dropped without failing the record.
  server_.SetReply({200, R"({
    "SUBID": 900001, "os": "Debian 12 x64", "ram": "32768 MB", "disk": "2x 240 GB SSD",
    "main_ip": "198.18.0.5", "cpu_count": "4", "location": "Frankfurt", "DCID": "9",
    "default_password": "pw", "date_created": "2024-01-01 00:00:00", "status": "active",
    "netmask_v4": "255.255.254.0", "gateway_v4": "198.18.0.1", "METALPLANID": 100,
    "v6_networks": [{"v6_network": "2001:db8::", "v6_main_ip": "2001:db8::100", "v6_network_size": 64},
                    "junk"],
    "label": "db", "tag": "prod", "OSID": 230, "APPID": "0"})"});
  auto s = svc().GetServer(ctx, "900001");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->BareMetalServerID, "900001");
  EXPECT_EQ(s->CPUs, 4);
  EXPECT_EQ(s->RegionID, 9);
  EXPECT_EQ(s->BareMetalPlanID, 100);
  EXPECT_EQ(s->OsID, "230");
  EXPECT_EQ(s->Label, "db");
  // One of the two elements survives. The size is asserted first because the next line indexes the
  // list.
  ASSERT_EQ(s->V6Networks.size(), 1u);
  // The prefix length is text in this record, so 64 turns into "64"; the address listing further
  // down keeps it as a number.
  EXPECT_EQ(s->V6Networks[0], (V6Network{"2001:db8::", "2001:db8::100", "64"}));

  // "[]" is not decoded: every field empty, the ID too.
  server_.SetReply({200, "[]"});
  auto none = svc().GetServer(ctx, "900001");
  // An unknown server is therefore not an error here: a caller has to look for an empty ID to
  // notice it.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->BareMetalServerID, "");
  EXPECT_EQ(none->RegionID, 0);
}

// The incoming list decides which days appear, and outgoing counts are joined to it by date. A day
// found only in the outgoing list is lost, and a day without an outgoing count has no "outgoing"
// entry rather than a zero. A date that is not text is kept as its text but joins nothing, so the
// 9 sent for 20240101 disappears.
TEST_F(BareMetalOps, Bandwidth) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<BandwidthEntry> want;
  } cases[] = {
      {"outgoing for the second day only",
       R"({"incoming_bytes": [["2024-01-01", 10], ["2024-01-02", 20]],
           "outgoing_bytes": [["2024-01-02", 2]]})",
       {{{"date", "2024-01-01"}, {"incoming", "10"}},
        {{"date", "2024-01-02"}, {"incoming", "20"}, {"outgoing", "2"}}}},
      {"fractions truncated, text counts zero",
       R"({"incoming_bytes": [["2024-01-01", 1234.9], ["2024-01-02", "99"], ["2024-01-03", -2.5]]})",
       {{{"date", "2024-01-01"}, {"incoming", "1234"}},
        {{"date", "2024-01-02"}, {"incoming", "0"}},
        {{"date", "2024-01-03"}, {"incoming", "-2"}}}},
      {"outgoing only", R"({"outgoing_bytes": [["2024-01-01", 5]]})", {}},
      {"a date that is no string: its text, and no outgoing match",
       R"({"incoming_bytes": [[20240101, 1]], "outgoing_bytes": [[20240101, 9]]})",
       {{{"date", "20240101"}, {"incoming", "1"}}}},
      {"short pairs skipped, other members unused",
       R"({"incoming_bytes": [["2024-01-01"], [], ["2024-01-02", 7, "extra"]],
           "outgoing_bytes": [["2024-01-02"]], "other": [[1, 2]]})",
       {{{"date", "2024-01-02"}, {"incoming", "7"}}}},
      {"huge counts are held",
       R"({"incoming_bytes": [["d", 1e300]]})",
       {{{"date", "d"}, {"incoming", "9223372036854775807"}}}},
      {"empty", "[]", {}},
  };
  // Counts come back as decimal text. Fractions are cut toward zero, so 1234.9 gives "1234" and
  // -2.5 gives "-2"; a count given as text, "99", gives "0"; and 1e300 is held at the largest
  // signed 64-bit value. A pair with fewer than two elements is skipped, and elements after the
  // second are ignored.
  for (const auto& c : cases) {
    server_.SetReply({200, c.body});
    auto got = svc().Bandwidth(ctx, "1");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Each member must be a list of lists, even one that is otherwise unused: "other" holding [[1,
  // 2]] passes in the table above, but holding [1, 2] it fails the whole reply. An empty object is
  // not accepted in place of an empty list.
  for (const std::string body : {R"({"incoming_bytes": {}})", R"({"other": [1, 2]})",
                                 R"({"incoming_bytes": "x"})", R"(["x"])", "nope"}) {
    server_.SetReply({200, body});
    EXPECT_FALSE(svc().Bandwidth(ctx, "1").ok()) << body;
  }
}

TEST_F(BareMetalOps, AddressListsTakeTheListUnderTheLastKey) {
  // The list sits under the server's ID, one level below the top of the reply, and the result is
  // that inner list without its key.
  server_.SetReply({200, R"({"900001": [{"ip": "198.18.0.5", "netmask": "255.255.254.0",
                                         "gateway": "198.18.0.1", "type": "main_ip"}]})"});
  auto v4 = svc().IPV4Info(ctx, "900001");
  ASSERT_TRUE(v4.ok()) << v4.error().message();
  EXPECT_EQ(
      *v4,
      (std::vector<BareMetalServerIPV4>{{"198.18.0.5", "255.255.254.0", "198.18.0.1", "main_ip"}}));

  // Lists under several keys are not merged: the address "a" under "1" is gone, and the result is
  // the single address under "2".
  server_.SetReply({200, R"({"1": [{"ip": "a"}], "2": [{"ip": "2001:db8::1", "network":
                             "2001:db8::", "network_size": 64, "type": "main_ip"}]})"});
  auto v6 = svc().IPV6Info(ctx, "2");
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(*v6, (std::vector<BareMetalServerIPV6>{{"2001:db8::1", "2001:db8::", 64, "main_ip"}}));

  // Unlike the server record, where the prefix length ends up as text, this listing refuses "64"
  // in quotes.
  server_.SetReply({200, R"({"2": [{"ip": "2001:db8::1", "network_size": "64"}]})"});
  EXPECT_FALSE(svc().IPV6Info(ctx, "2").ok()) << "the prefix length must be a number";
  // "[]" has no key to look under and yields an empty list, not an error.
  server_.SetReply({200, "[]"});
  EXPECT_TRUE(svc().IPV4Info(ctx, "2")->empty());
}

// SUBID may be text or a number within the same listing: "2" and 1 both end up as text.
TEST_F(BareMetalOps, ListingsFlattenTheKeyedReply) {
  server_.SetReply(
      {200, R"({"2": {"SUBID": "2", "label": "b"}, "1": {"SUBID": 1, "label": "a"}})"});
  auto all = svc().List(ctx);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Has to be fatal: the two elements are indexed right after it.
  ASSERT_EQ(all->size(), 2u);
  std::vector<std::string> ids = {(*all)[0].BareMetalServerID, (*all)[1].BareMetalServerID};
  // Sorted before comparing, so the test does not tie the listing to an order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));

  // The listing gives up as a whole instead of dropping the bad record, whereas a create ignores a
  // cpu_count it cannot read as long as the ID is usable.
  server_.SetReply({200, R"({"1": {"SUBID": "1", "cpu_count": "many"}})"});
  EXPECT_FALSE(svc().List(ctx).ok()) << "a record that does not decode fails the listing";
}

}  // namespace
}  // namespace nimbokit
