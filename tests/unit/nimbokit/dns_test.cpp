// The DNS domain and record services against a local server: the request of
// every operation, which fields an update leaves out, and the replies.
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// It sits at namespace scope, so the lambdas in Operations use it without capturing it.
const Context& ctx = Context::Background();

// GoogleTest builds a new fixture for each test, so a reply set in one test cannot reach another.
class DNSOps : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a client
    // that did not take the local address.
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // The table tests make their calls back to back, so the spacing between requests is set to
    // zero.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  const DNSDomainService& domains() const { return *client_->DNSDomain; }
  const DNSRecordService& records() const { return *client_->DNSRecord; }

  // Declared before client_ and so destroyed after it: the client goes away while its server still
  // exists.
  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

// Drops the value of a Result and keeps its error, so that calls returning a Result fit the same
// signature as calls returning a plain Error. A successful Result must give an error that tests
// false.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

// One call and the request it must produce. Fields are compared as exact text, so both their order
// and their escaping count.
struct OperationCase {
  std::string name;
  std::function<tfsdk::Error(const Client&)> call;
  std::string method;
  std::string path;
  std::string fields;  // the body of a POST, the query of a GET
};

// The lambdas outlive this function's locals, so they capture zone, full and bare by value; a
// capture by reference would dangle once the table is returned.
std::vector<OperationCase> Operations() {
  using C = const Client&;
  // Characters outside the unreserved set are escaped in bodies and queries.
  const std::string zone = "ex ample.com/ü";
  // The encoded form of zone: the space becomes +, the slash %2F, and ü, two bytes in UTF-8,
  // %C3%BC. The dot stays as it is.
  const std::string q = "ex+ample.com%2F%C3%BC";
  // The initializer order is ID, type, name, data, priority, TTL, so 10 goes out as priority=10
  // and 600 as ttl=600. Create takes the last two the other way round, TTL first.
  DNSRecord full{77, "MX", "mail", "mx.example.com", 10, 600};
  // The data text also exercises the encoding: = becomes %3D and the space +, while the hyphen
  // passes unchanged.
  DNSRecord bare{78, "TXT", "", "v=spf1 -all", 0, 0};
  // Expected fields stand in byte order of their keys, which puts the upper-case RECORDID before
  // data and domain. Delete takes the record ID as text, so 0042 keeps its leading zeros.
  return {
      {"Domain.Create", [=](C c) { return c.DNSDomain->Create(ctx, zone, "192.0.2.1"); }, "POST",
       "/v1/dns/create_domain", "domain=" + q + "&serverip=192.0.2.1"},
      {"Domain.Delete", [=](C c) { return c.DNSDomain->Delete(ctx, zone); }, "POST",
       "/v1/dns/delete_domain", "domain=" + q},
      {"Domain.ToggleDNSSec on", [=](C c) { return c.DNSDomain->ToggleDNSSec(ctx, zone, true); },
       "POST", "/v1/dns/dnssec_enable", "domain=" + q + "&enable=yes"},
      {"Domain.ToggleDNSSec off", [=](C c) { return c.DNSDomain->ToggleDNSSec(ctx, zone, false); },
       "POST", "/v1/dns/dnssec_enable", "domain=" + q + "&enable=no"},
      {"Domain.DNSSecInfo", [=](C c) { return Err(c.DNSDomain->DNSSecInfo(ctx, zone)); }, "GET",
       "/v1/dns/dnssec_info", "domain=" + q},
      {"Domain.List", [=](C c) { return Err(c.DNSDomain->List(ctx)); }, "GET", "/v1/dns/list", ""},
      {"Domain.GetSoa", [=](C c) { return Err(c.DNSDomain->GetSoa(ctx, zone)); }, "GET",
       "/v1/dns/soa_info", "domain=" + q},
      {"Domain.UpdateSoa",
       [=](C c) { return c.DNSDomain->UpdateSoa(ctx, zone, "ns1.example.com", "a@b.example"); },
       "POST", "/v1/dns/soa_update",
       "domain=" + q + "&email=a%40b.example&nsprimary=ns1.example.com"},
      {"Record.Create",
       [=](C c) { return c.DNSRecord->Create(ctx, zone, "MX", "mail", "mx.example.com", 600, 10); },
       "POST", "/v1/dns/create_record",
       "data=mx.example.com&domain=" + q + "&name=mail&priority=10&ttl=600&type=MX"},
      // The zone's own name, no TTL and no priority: all six fields still go.
      {"Record.Create apex",
       [=](C c) { return c.DNSRecord->Create(ctx, zone, "A", "", "192.0.2.9", 0, 0); }, "POST",
       "/v1/dns/create_record", "data=192.0.2.9&domain=" + q + "&name=&priority=0&ttl=0&type=A"},
      {"Record.Create negative",
       [=](C c) { return c.DNSRecord->Create(ctx, zone, "SRV", "s", "d", -5, -1); }, "POST",
       "/v1/dns/create_record", "data=d&domain=" + q + "&name=s&priority=-1&ttl=-5&type=SRV"},
      {"Record.Delete", [=](C c) { return c.DNSRecord->Delete(ctx, zone, "0042"); }, "POST",
       "/v1/dns/delete_record", "RECORDID=0042&domain=" + q},
      {"Record.List", [=](C c) { return Err(c.DNSRecord->List(ctx, zone)); }, "GET",
       "/v1/dns/records", "domain=" + q},
      {"Record.Update full", [=](C c) { return c.DNSRecord->Update(ctx, zone, full); }, "POST",
       "/v1/dns/update_record",
       "RECORDID=77&data=mx.example.com&domain=" + q + "&name=mail&priority=10&ttl=600"},
      // Empty name, TTL 0 and priority 0 are not sent, and the type never is.
      {"Record.Update bare", [=](C c) { return c.DNSRecord->Update(ctx, zone, bare); }, "POST",
       "/v1/dns/update_record", "RECORDID=78&data=v%3Dspf1+-all&domain=" + q},
  };
}

TEST_F(DNSOps, EveryOperationSendsItsRequest) {
  // One reply serves every row, so GetSoa has to accept an empty array too, although its usual
  // reply is an object.
  server_.SetReply({200, "[]"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(*client_);
    // Fatal, because after a call that failed before sending, last() could still show the request
    // of the row before.
    ASSERT_FALSE(err) << op.name << ": " << err.message();
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    // The side that should carry nothing is checked as well, so a field sent in both body and
    // query fails the row.
    if (op.method == "POST") {
      EXPECT_EQ(req.body, op.fields) << op.name;
      EXPECT_EQ(req.query, "") << op.name;
    } else {
      EXPECT_EQ(req.query, op.fields) << op.name;
      EXPECT_EQ(req.body, "") << op.name;
    }
    // This checks that the header is present, not which key it carries.
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
  }
}

// Whether an operation returns an Error or a Result, its message must be the reply body word for
// word, with no status or prefix added.
TEST_F(DNSOps, ServiceErrorsComeBackAsTheBody) {
  server_.SetReply({400, "Invalid domain"});
  for (const auto& op : Operations()) {
    EXPECT_EQ(op.call(*client_).message(), "Invalid domain") << op.name;
  }
}

// Calls the form builder directly, without a server. What drops a number is being zero, not its
// sign: TTL 0 is left out while -60 goes out as ttl=-60. The ID and the domain are sent in every
// case.
TEST(DNSUpdateForm, SendsOnlyWhatCanBeSet) {
  struct Case {
    std::string name;
    DNSRecord record;
    std::string body;
  } cases[] = {
      {"nothing but data", {5, "A", "", "192.0.2.1", 0, 0}, "RECORDID=5&data=192.0.2.1&domain=z"},
      {"nothing at all", {5, "", "", "", 0, 0}, "RECORDID=5&domain=z"},
      {"type is never sent", {5, "CNAME", "www", "", 0, 0}, "RECORDID=5&domain=z&name=www"},
      {"negative values are sent",
       {-3, "", "", "", -1, -60},
       "RECORDID=-3&domain=z&priority=-1&ttl=-60"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateRecordForm("z", c.record).Encode(), c.body) << c.name;
}

// The replies put b.example before a.example and record 9 before record 3, so a client that sorted
// its results would fail.
TEST_F(DNSOps, ListingsKeepTheReplyOrder) {
  server_.SetReply("/v1/dns/list",
                   {200, R"([{"domain": "b.example", "date_created": "2024-02-01 00:00:00"},
                              {"domain": "a.example", "date_created": "2024-01-01 00:00:00",
                               "extra": 1}])"});
  auto zones = domains().List(ctx);
  ASSERT_TRUE(zones.ok()) << zones.error().message();
  // The unknown member "extra" in the second entry must not disturb decoding.
  EXPECT_EQ(*zones, (std::vector<DNSDomain>{{"b.example", "2024-02-01 00:00:00"},
                                            {"a.example", "2024-01-01 00:00:00"}}));

  server_.SetReply("/v1/dns/records",
                   {200, R"([{"RECORDID": 9, "type": "MX", "name": "", "data": "mx.example",
                              "priority": 10, "ttl": 300},
                             {"RECORDID": 3, "type": "A", "name": "www", "data": "192.0.2.3"}])"});
  auto listed = records().List(ctx, "a.example");
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  // The second record has neither priority nor ttl in the reply, and both decode to 0.
  EXPECT_EQ(*listed, (std::vector<DNSRecord>{{9, "MX", "", "mx.example", 10, 300},
                                             {3, "A", "www", "192.0.2.3", 0, 0}}));

  server_.SetReply("/v1/dns/dnssec_info", {200, R"(["key one", "key two"])"});
  auto keys = domains().DNSSecInfo(ctx, "a.example");
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys, (std::vector<std::string>{"key one", "key two"}));

  server_.SetReply("/v1/dns/soa_info", {200, R"({"nsprimary": "ns1.example", "email": "h@x"})"});
  auto soa = domains().GetSoa(ctx, "a.example");
  ASSERT_TRUE(soa.ok()) << soa.error().message();
  EXPECT_EQ(*soa, (Soa{"ns1.example", "h@x"}));
}

// An empty array counts as success with no entries, not as an error. The ok() checks are fatal so
// that no list is read from a failed Result.
TEST_F(DNSOps, EmptyRepliesGiveEmptyLists) {
  server_.SetReply({200, "[]"});
  auto zones = domains().List(ctx);
  ASSERT_TRUE(zones.ok());
  EXPECT_TRUE(zones->empty());
  auto listed = records().List(ctx, "a.example");
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

// Records are decoded strictly: a value of the wrong kind fails the whole list.
TEST_F(DNSOps, RecordsAreStrictAboutKinds) {
  // The first four bodies hold a member of the wrong kind, such as a fraction for the whole-number
  // ttl. The last is wrong one level up: an object where an array is expected.
  for (const std::string body : {R"([{"RECORDID": "9"}])", R"([{"RECORDID": 9, "ttl": 1.5}])",
                                 R"([{"priority": "10"}])", R"([{"name": 1}])", R"({"a": 1})"}) {
    server_.SetReply({200, body});
    auto listed = records().List(ctx, "a.example");
    EXPECT_FALSE(listed.ok()) << body;
  }
  // The domain list is just as strict: a number is not turned into a domain name.
  server_.SetReply({200, R"([{"domain": 7}])"});
  EXPECT_FALSE(domains().List(ctx).ok());
}

}  // namespace
}  // namespace nimbokit
