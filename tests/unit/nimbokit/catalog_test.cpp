// The account, key, catalogue and backup services against a local server.
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// Calls the client's read operations against a local HTTP server and checks both the request that
// goes out and the value that comes back. Each test gets its own server and client from the
// fixture: a reply is set on the server, an operation runs, then the result and the last received
// request are inspected. The table from Operations() drives the three tests that hold for all its
// rows: request shape with an empty reply, service errors, and replies of the wrong JSON kind. The
// remaining tests use realistic bodies to check decoded fields and how Backup->Get picks its
// record. The calls share one background context.
const Context& ctx = Context::Background();

class Catalog : public ::testing::Test {
 protected:
  // Runs before each test. The base URL has to be replaced before the first call, or requests
  // would not reach the local server; a failure of the ASSERT here keeps the test body from
  // running at all.
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // The table tests make 19 calls back to back, so the limit is set to a zero duration.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  // Declared before client_, so it is destroyed after it: the client never outlives the server it
  // talks to.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// One call: its error and how many records it returned.
using Call = std::function<std::pair<tfsdk::Error, size_t>(const Client&)>;

// Reduces a listing to the pair that the table compares. The size is read only on success, because
// a failed result holds no vector; a failure therefore counts as 0 records.
template <typename T>
std::pair<tfsdk::Error, size_t> Count(const tfsdk::Result<std::vector<T>>& r) {
  return {r.error(), r.ok() ? r->size() : 0};
}
// The counterpart for operations that return a single record: success counts as 1 even when the
// record is blank, which is what tells such an operation apart from an empty listing.
template <typename T>
std::pair<tfsdk::Error, size_t> One(const tfsdk::Result<T>& r) {
  return {r.error(), r.ok() ? 1 : 0};
}

struct OperationCase {
  // Used only to label failures, since one loop runs all the rows.
  std::string name;
  Call call;
  std::string path;
  // The encoded query as the server receives it, without the question mark; empty means that no
  // parameter may be sent.
  std::string query;
  // Whether the request must carry the Api-Key header. False is checked too: those operations must
  // not send the key.
  bool key;
  bool list;  // a listing: "[]" gives no records
};

// The arguments are chosen to show how queries are built. The space in "5 6" must arrive as "+",
// an empty plan type must drop the "type" parameter instead of sending it blank, and -1 must pass
// through unchanged. A new read operation needs a row here to be covered by the three table tests.
std::vector<OperationCase> Operations() {
  return {
      {"Account.GetInfo", [](const Client& c) { return One(c.Account->GetInfo(ctx)); },
       "/v1/account/info", "", true, false},
      {"API.GetInfo", [](const Client& c) { return One(c.API->GetInfo(ctx)); }, "/v1/auth/info", "",
       true, false},
      {"Application.List", [](const Client& c) { return Count(c.Application->List(ctx)); },
       "/v1/app/list", "", false, true},
      {"Backup.List", [](const Client& c) { return Count(c.Backup->List(ctx)); }, "/v1/backup/list",
       "", true, true},
      {"Backup.Get", [](const Client& c) { return One(c.Backup->Get(ctx, "5 6")); },
       "/v1/backup/list", "BACKUPID=5+6", true, false},
      {"Backup.ListBySub", [](const Client& c) { return Count(c.Backup->ListBySub(ctx, "900")); },
       "/v1/backup/list", "SUBID=900", true, true},
      {"OS.List", [](const Client& c) { return Count(c.OS->List(ctx)); }, "/v1/os/list", "", false,
       true},
      {"Plan.List", [](const Client& c) { return Count(c.Plan->List(ctx, "")); }, "/v1/plans/list",
       "", false, true},
      {"Plan.List(vc2)", [](const Client& c) { return Count(c.Plan->List(ctx, "vc2")); },
       "/v1/plans/list", "type=vc2", false, true},
      {"Plan.GetBareMetalList",
       [](const Client& c) { return Count(c.Plan->GetBareMetalList(ctx)); },
       "/v1/plans/list_baremetal", "", false, true},
      {"Plan.GetVc2List", [](const Client& c) { return Count(c.Plan->GetVc2List(ctx)); },
       "/v1/plans/list_vc2", "", false, true},
      {"Plan.GetVdc2List", [](const Client& c) { return Count(c.Plan->GetVdc2List(ctx)); },
       "/v1/plans/list_vdc2", "", false, true},
      {"Plan.GetVc2zList", [](const Client& c) { return Count(c.Plan->GetVc2zList(ctx)); },
       "/v1/plans/list_vc2z", "", false, true},
      {"Region.List", [](const Client& c) { return Count(c.Region->List(ctx)); },
       "/v1/regions/list", "", false, true},
      {"Region.Availability",
       [](const Client& c) { return Count(c.Region->Availability(ctx, 1, "vc2")); },
       "/v1/regions/availability", "DCID=1&type=vc2", false, true},
      {"Region.Availability()",
       [](const Client& c) { return Count(c.Region->Availability(ctx, 1, "")); },
       "/v1/regions/availability", "DCID=1", false, true},
      {"Region.BareMetalAvailability",
       [](const Client& c) { return Count(c.Region->BareMetalAvailability(ctx, 7)); },
       "/v1/regions/availability_baremetal", "DCID=7", false, true},
      {"Region.Vc2Availability",
       [](const Client& c) { return Count(c.Region->Vc2Availability(ctx, 12)); },
       "/v1/regions/availability_vc2", "DCID=12", false, true},
      {"Region.Vdc2Availability",
       [](const Client& c) { return Count(c.Region->Vdc2Availability(ctx, -1)); },
       "/v1/regions/availability_vdc2", "DCID=-1", false, true},
  };
}

TEST_F(Catalog, RequestsAndEmptyReplies) {
  // One reply serves every path. "[]" stands for "nothing" even where an object keyed by ID is
  // expected, so it has to decode without error for listings and single records alike.
  server_.SetReply({200, "[]"});
  for (const OperationCase& op : Operations()) {
    auto [err, n] = op.call(*client_);
    EXPECT_TRUE(err.ok()) << op.name << ": " << err.message();
    // A listing gives 0 records, while a single-record operation such as Backup.Get still succeeds
    // with one blank record.
    EXPECT_EQ(n, op.list ? 0u : 1u) << op.name;
    // Holds the most recent request only, so it is read after this row's call and before the next
    // one.
    testing::Received r = server_.last();
    EXPECT_EQ(r.method, "GET") << op.name;
    EXPECT_EQ(r.path, op.path) << op.name;
    EXPECT_EQ(r.query, op.query) << op.name;
    // Compared with the flag instead of merely expected, so a key sent to an operation that needs
    // none fails as well.
    EXPECT_EQ(r.HasHeaderAnyCase("Api-Key"), op.key) << op.name;
    // These are GET requests without a body, so there is no content to describe.
    EXPECT_FALSE(r.HasHeaderAnyCase("Content-Type")) << op.name;
  }
}

// The body of a 403 reply becomes the error message byte for byte. The trailing newline is part of
// the check: trimming the text would break it.
TEST_F(Catalog, ServiceErrorsComeBackUnchanged) {
  server_.SetReply({403, "Invalid API key.\n"});
  for (const OperationCase& op : Operations()) {
    auto [err, n] = op.call(*client_);
    EXPECT_EQ(err.message(), "Invalid API key.\n") << op.name;
  }
}

TEST_F(Catalog, WrongShapesFailTheWholeCall) {
  // "[ ]" is not the empty marker, and no reply here may be a list where an
  // object is expected (or the reverse).
  for (const OperationCase& op : Operations()) {
    // Picks a body of the wrong kind for each row. Availability listings expect an array and get
    // an object; the other listings expect an object and get "[ ]", which differs from the
    // accepted "[]" by one space; single-record operations get "[1]".
    server_.SetReply({200, op.list && op.path.find("availability") != std::string::npos
                               ? "{\"1\":1}"
                               : (op.list ? "[ ]" : "[1]")});
    auto [err, n] = op.call(*client_);
    EXPECT_FALSE(err.ok()) << op.name;
  }
}

// Replies are set per path here, so all of them can be in place before the first call. The path
// alone selects the reply: Availability(ctx, 1, "") adds a query and still finds its body.
TEST_F(Catalog, RecordsAreDecoded) {
  server_.SetReply("/v1/account/info", {200, R"({"balance":"-5519.11","pending_charges":"57.03",
                             "last_payment_date":"2020-05-01 12:00:00","last_payment_amount":"-1.00"})"});
  server_.SetReply(
      "/v1/auth/info",
      {200, R"({"acls":["manage_users","billing"],"email":"a@example.test","name":"A"})"});
  // The second application leaves out two names, and the surcharge appears once as an integer and
  // once as a fraction; both forms must fit the same floating-point field.
  server_.SetReply("/v1/app/list", {200, R"({"1":{"APPID":"1","name":"LEMP","short_name":"lemp",
                                  "deploy_name":"LEMP on X","surcharge":0},
                             "2":{"APPID":"2","name":"Paid","surcharge":2.5}})"});
  // OSID comes once as a string and once as a number, and 127 stands before 124, so the checks
  // below also show that the reply's order is kept and not sorted.
  server_.SetReply("/v1/os/list",
                   {200, R"({"127":{"OSID":"127","name":"Linux 64","arch":"x64","family":"linux",
                                    "windows":false},
                             "124":{"OSID":124,"name":"Windows","windows":true}})"});
  server_.SetReply("/v1/plans/list",
                   {200, R"({"201":{"VPSPLANID":"201","name":"1024 MB","vcpu_count":"1",
                                    "ram":"1024","disk":"25","bandwidth":"1.00","bandwidth_gb":"1024",
                                    "price_per_month":"5.00","windows":false,"plan_type":"SSD",
                                    "available_locations":[1,2],"deprecated":false}})"});
  server_.SetReply(
      "/v1/plans/list_vc2",
      {200, R"({"201":{"VPSPLANID":"201","name":"n","vcpu_count":"1","plan_type":"SSD"}})"});
  server_.SetReply("/v1/plans/list_baremetal",
                   {200, R"({"100":{"METALPLANID":"100","name":"m","cpu_count":12,"cpu_model":"E",
                                    "ram":65536,"disk":"2x","bandwidth_tb":5,"price_per_month":120,
                                    "plan_type":"SSD","deprecated":false,"available_locations":[1]}})"});
  server_.SetReply("/v1/regions/list",
                   {200, R"({"1":{"DCID":"1","name":"New Jersey","country":"US","continent":"NA",
                                  "state":"NJ","ddos_protection":true,"block_storage":false,
                                  "regioncode":"EWR"}})"});
  server_.SetReply("/v1/regions/availability", {200, "[201, 202, 115]"});

  auto account = client_->Account->GetInfo(ctx);
  ASSERT_TRUE(account.ok());
  // Amounts stay text, so the sign and both decimals survive exactly as sent.
  EXPECT_EQ(account->Balance, "-5519.11");
  EXPECT_EQ(account->LastPaymentAmount, "-1.00");

  auto api = client_->API->GetInfo(ctx);
  ASSERT_TRUE(api.ok());
  EXPECT_EQ(api->ACL, (std::vector<std::string>{"manage_users", "billing"}));
  EXPECT_EQ(api->Email, "a@example.test");

  auto apps = client_->Application->List(ctx);
  ASSERT_TRUE(apps.ok());
  // Stops the test before the indexing below could read past the end.
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].DeployName, "LEMP on X");
  EXPECT_DOUBLE_EQ((*apps)[1].Surcharge, 2.5);

  auto os = client_->OS->List(ctx);
  ASSERT_TRUE(os.ok()) << os.error().message();
  ASSERT_EQ(os->size(), 2u);
  EXPECT_EQ((*os)[0].OsID, 127);
  EXPECT_EQ((*os)[0].Family, "linux");
  EXPECT_EQ((*os)[1].OsID, 124);
  EXPECT_TRUE((*os)[1].Windows);

  auto plans = client_->Plan->List(ctx, "");
  ASSERT_TRUE(plans.ok()) << plans.error().message();
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ((*plans)[0].PlanID, 201);
  // The reply carries "1" in quotes, but this field is an integer; the price in the same record
  // remains text.
  EXPECT_EQ((*plans)[0].VCPUs, 1);
  EXPECT_EQ((*plans)[0].Price, "5.00");
  EXPECT_EQ((*plans)[0].Regions, (std::vector<int64_t>{1, 2}));

  auto vc2 = client_->Plan->GetVc2List(ctx);
  ASSERT_TRUE(vc2.ok());
  // The same key is kept as text in this listing's record type, unlike the integer in the general
  // plan listing.
  EXPECT_EQ((*vc2)[0].VCPUs, "1");

  auto metal = client_->Plan->GetBareMetalList(ctx);
  ASSERT_TRUE(metal.ok()) << metal.error().message();
  // Here the ID is text while RAM and price are integers, the reverse of the general plan record.
  EXPECT_EQ((*metal)[0].PlanID, "100");
  EXPECT_EQ((*metal)[0].RAM, 65536);
  EXPECT_EQ((*metal)[0].Price, 120);

  auto regions = client_->Region->List(ctx);
  ASSERT_TRUE(regions.ok());
  EXPECT_EQ((*regions)[0].RegionCode, "EWR");
  EXPECT_TRUE((*regions)[0].Ddos);

  auto available = client_->Region->Availability(ctx, 1, "");
  ASSERT_TRUE(available.ok());
  // A bare array of IDs; 115 stays last because the order is the server's.
  EXPECT_EQ(*available, (std::vector<int64_t>{201, 202, 115}));

  // A plan ID sent as a bare number fails the whole listing; so does an OS
  // without an ID.
  server_.SetReply("/v1/plans/list", {200, R"({"201":{"VPSPLANID":201}})"});
  EXPECT_FALSE(client_->Plan->List(ctx, "").ok());
  server_.SetReply("/v1/os/list", {200, R"({"1":{"OSID":1},"2":{"name":"x"}})"});
  EXPECT_FALSE(client_->OS->List(ctx).ok());
}

// Get asks the listing for one ID and returns the last member of the reply without matching it
// against the ID requested: asking for "543d34149403a" and receiving "a" and "b" gives "b". An
// empty reply is a success with a blank record, so callers must look at BackupID to learn whether
// anything was found.
TEST_F(Catalog, BackupGet) {
  struct Case {
    std::string body;
    std::string want_id;
  };
  const Case cases[] = {
      {R"({"543d34149403a":{"BACKUPID":"543d34149403a","date_created":"2014-10-14 12:40:40",
           "description":"Automatic server backup","size":"42949672960","status":"complete"}})",
       "543d34149403a"},
      {R"({"a":{"BACKUPID":"a"},"b":{"BACKUPID":"b"}})", "b"},  // the last one met
      {"[]", ""},
      {"{}", ""},
  };
  for (const Case& tc : cases) {
    server_.SetReply({200, tc.body});
    auto backup = client_->Backup->Get(ctx, "543d34149403a");
    ASSERT_TRUE(backup.ok()) << tc.body;
    EXPECT_EQ(backup->BackupID, tc.want_id) << tc.body;
    // The filter must be sent on each call, whatever the reply turns out to hold.
    EXPECT_EQ(server_.last().query, "BACKUPID=543d34149403a");
  }
  // The loop compares only IDs, so the first body is used again to check the other fields. The
  // size exceeds 32 bits and is kept as text.
  server_.SetReply({200, cases[0].body});
  auto full = client_->Backup->Get(ctx, "543d34149403a");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->Size, "42949672960");
  EXPECT_EQ(full->Status, "complete");
  EXPECT_EQ(full->Description, "Automatic server backup");
}

}  // namespace
}  // namespace nimbokit
