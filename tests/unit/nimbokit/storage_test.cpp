// The block storage, network and reserved IP services against a local
// server: the request of every operation, the label and CIDR rules, what
// the creates return, and the listings (arrays, keyed objects, "[]").
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// Namespace scope lets the captureless lambdas in Operations() name the context directly.
const Context& ctx = Context::Background();

// gtest builds a new fixture for each test, so canned replies and recorded requests never carry
// over from one test to the next. The client is declared after the server and is therefore
// destroyed first, while the server is still up.
class StorageOps : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    // A fatal failure here makes gtest skip the test body, so no test runs with a client that was
    // not pointed at the local server.
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    // A zero interval keeps the tables, which send about twenty requests in a row, from waiting on
    // the client's rate limit.
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }

  RecordingServer server_;
  std::unique_ptr<Client> client_;
};

template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  // Drops the value of a result so that calls returning a Result fit the error-only signature of
  // OperationCase. It reads error() after successes too; EveryOperationSendsItsRequest counts on
  // that error being false.
  return r.error();
}

// One call together with the exact request it must produce. `fields` is compared as raw text, so
// the order of the fields and their escaping are part of the expectation.
struct OperationCase {
  std::string name;
  std::function<tfsdk::Error(const Client&)> call;
  std::string method;
  std::string path;
  std::string fields;  // the body of a POST, the query of a GET
};

// Two tests walk this table, one for the requests and one for the failures. Expected fields stand
// in byte order of their names, capitals first, which is why SUBID precedes attach_to_SUBID.
// Escaping is that of forms: "v 1" becomes v+1, "a&b" becomes a%26b and a colon becomes %3A. An
// empty label is still sent for block storage (label=), while the reserved IP calls leave the
// field out.
std::vector<OperationCase> Operations() {
  using C = const Client&;
  return {
      {"BlockStorage.Attach", [](C c) { return c.BlockStorage->Attach(ctx, "v 1", "900"); }, "POST",
       "/v1/block/attach", "SUBID=v+1&attach_to_SUBID=900"},
      {"BlockStorage.Create", [](C c) { return Err(c.BlockStorage->Create(ctx, 9, 50, "a&b")); },
       "POST", "/v1/block/create", "DCID=9&label=a%26b&size_gb=50"},
      {"BlockStorage.Create without label",
       [](C c) { return Err(c.BlockStorage->Create(ctx, 1, 10, "")); }, "POST", "/v1/block/create",
       "DCID=1&label=&size_gb=10"},
      {"BlockStorage.Delete", [](C c) { return c.BlockStorage->Delete(ctx, "v1"); }, "POST",
       "/v1/block/delete", "SUBID=v1"},
      {"BlockStorage.Detach", [](C c) { return c.BlockStorage->Detach(ctx, "v1"); }, "POST",
       "/v1/block/detach", "SUBID=v1"},
      {"BlockStorage.Get", [](C c) { return Err(c.BlockStorage->Get(ctx, "v1")); }, "GET",
       "/v1/block/list", "SUBID=v1"},
      {"BlockStorage.List", [](C c) { return Err(c.BlockStorage->List(ctx)); }, "GET",
       "/v1/block/list", ""},
      {"BlockStorage.Resize", [](C c) { return c.BlockStorage->Resize(ctx, "v1", 75); }, "POST",
       "/v1/block/resize", "SUBID=v1&size_gb=75"},
      {"BlockStorage.SetLabel", [](C c) { return c.BlockStorage->SetLabel(ctx, "v1", "x y"); },
       "POST", "/v1/block/label_set", "SUBID=v1&label=x+y"},
      {"BlockStorage.SetLabel empty", [](C c) { return c.BlockStorage->SetLabel(ctx, "v1", ""); },
       "POST", "/v1/block/label_set", "SUBID=v1&label="},
      {"Network.Create", [](C c) { return Err(c.Network->Create(ctx, "1", "", "")); }, "POST",
       "/v1/network/create", "DCID=1"},
      {"Network.Delete", [](C c) { return c.Network->Delete(ctx, "net1"); }, "POST",
       "/v1/network/destroy", "NETWORKID=net1"},
      {"Network.List", [](C c) { return Err(c.Network->List(ctx)); }, "GET", "/v1/network/list",
       ""},
      {"ReservedIP.Attach", [](C c) { return c.ReservedIP->Attach(ctx, "2001:db8::", "900"); },
       "POST", "/v1/reservedip/attach", "attach_SUBID=900&ip_address=2001%3Adb8%3A%3A"},
      {"ReservedIP.Convert",
       [](C c) { return Err(c.ReservedIP->Convert(ctx, "192.0.2.7", "900", "web")); }, "POST",
       "/v1/reservedip/convert", "SUBID=900&ip_address=192.0.2.7&label=web"},
      {"ReservedIP.Convert without label",
       [](C c) { return Err(c.ReservedIP->Convert(ctx, "192.0.2.7", "900", "")); }, "POST",
       "/v1/reservedip/convert", "SUBID=900&ip_address=192.0.2.7"},
      {"ReservedIP.Create", [](C c) { return Err(c.ReservedIP->Create(ctx, 1, "v4", "a b")); },
       "POST", "/v1/reservedip/create", "DCID=1&ip_type=v4&label=a+b"},
      {"ReservedIP.Create without label",
       [](C c) { return Err(c.ReservedIP->Create(ctx, 40, "v6", "")); }, "POST",
       "/v1/reservedip/create", "DCID=40&ip_type=v6"},
      {"ReservedIP.Delete", [](C c) { return c.ReservedIP->Delete(ctx, "192.0.2.7"); }, "POST",
       "/v1/reservedip/destroy", "ip_address=192.0.2.7"},
      {"ReservedIP.Detach", [](C c) { return c.ReservedIP->Detach(ctx, "192.0.2.7", "900"); },
       "POST", "/v1/reservedip/detach", "detach_SUBID=900&ip_address=192.0.2.7"},
      {"ReservedIP.List", [](C c) { return Err(c.ReservedIP->List(ctx)); }, "GET",
       "/v1/reservedip/list", ""},
  };
}

TEST_F(StorageOps, EveryOperationSendsItsRequest) {
  // "[]" is what the service answers for "nothing": no operation may choke
  // on it, except that a create needs the new object's ID.
  server_.SetReply({200, "[]"});
  // A reply set for a path wins over the default one, so only the four calls that make an object
  // get an ID back. Both number and text IDs are used.
  server_.SetReply("/v1/block/create", {200, R"({"SUBID": 1})"});
  server_.SetReply("/v1/network/create", {200, R"({"NETWORKID": "net1"})"});
  server_.SetReply("/v1/reservedip/create", {200, R"({"SUBID": "2"})"});
  server_.SetReply("/v1/reservedip/convert", {200, R"({"SUBID": "3"})"});
  for (const auto& op : Operations()) {
    tfsdk::Error err = op.call(*client_);
    EXPECT_FALSE(err) << op.name << ": " << err.message();
    // Calls run one after another and each returns after its reply, so the latest recorded request
    // belongs to this row.
    const auto req = server_.last();
    EXPECT_EQ(req.method, op.method) << op.name;
    EXPECT_EQ(req.path, op.path) << op.name;
    // The side that should be empty is checked as well: a POST that repeated its fields in the
    // query, or a GET that carried a body, would fail here.
    if (op.method == "POST") {
      EXPECT_EQ(req.body, op.fields) << op.name;
      EXPECT_EQ(req.query, "") << op.name;
      // Header() gives nullptr when no name matches in exactly this letter case, so the pointer is
      // checked before it is dereferenced. The fatal check ends the whole loop, not just this row.
      ASSERT_NE(req.Header("Content-Type"), nullptr) << op.name;
      EXPECT_EQ(*req.Header("Content-Type"), "application/x-www-form-urlencoded") << op.name;
    } else {
      EXPECT_EQ(req.query, op.fields) << op.name;
      EXPECT_EQ(req.body, "") << op.name;
    }
    ASSERT_NE(req.Header("Api-Key"), nullptr) << op.name;
    EXPECT_EQ(*req.Header("Api-Key"), "KEY") << op.name;
  }
}

TEST_F(StorageOps, ServiceErrorsComeBackAsTheBody) {
  server_.SetReply({400, "Invalid SUBID"});
  for (const auto& op : Operations()) {
    // The comparison is with the whole message: the body of the 400 must come back without a
    // prefix or a status code. No path has its own reply here, so the creates get the same failure
    // as the rest.
    EXPECT_EQ(op.call(*client_).message(), "Invalid SUBID") << op.name;
  }
}

TEST(CreateNetworkForm, CIDRBlocks) {
  struct Case {
    std::string name, description, cidr, body;  // body "" = refused
  } cases[] = {
      {"nothing but the region", "", "", "DCID=1"},
      {"description only", "db net", "", "DCID=1&description=db+net"},
      {"network address", "", "10.1.2.0/24", "DCID=1&v4_subnet=10.1.2.0&v4_subnet_mask=24"},
      {"host bits cleared", "", "10.1.2.3/24", "DCID=1&v4_subnet=10.1.2.0&v4_subnet_mask=24"},
      {"host bits inside an octet", "", "10.1.2.200/25",
       "DCID=1&v4_subnet=10.1.2.128&v4_subnet_mask=25"},
      {"whole address", "", "192.0.2.7/32", "DCID=1&v4_subnet=192.0.2.7&v4_subnet_mask=32"},
      {"IPv6 sends only the mask", "", "2001:db8::1/64", "DCID=1&v4_subnet_mask=64"},
      {"IPv4-mapped IPv6 has an IPv4 form", "", "::ffff:10.1.2.3/120",
       "DCID=1&v4_subnet=10.1.2.0&v4_subnet_mask=120"},
      {"prefix too long", "", "10.1.2.0/33", ""},
      {"no slash", "", "10.1.2.0", ""},
      {"not an address", "", "ten/8", ""},
      {"signed prefix", "", "10.0.0.0/+8", ""},
  };
  for (const auto& c : cases) {
    auto form = CreateNetworkForm("1", c.description, c.cidr);
    // An empty body can mark a refusal because each accepted form in the table holds at least the
    // DCID field.
    if (c.body.empty()) {
      EXPECT_FALSE(form.ok()) << c.name;
    } else {
      ASSERT_TRUE(form.ok()) << c.name << ": " << form.error().message();
      EXPECT_EQ(form->Encode(), c.body) << c.name;
    }
  }
}

TEST_F(StorageOps, NetworkCreateWithABadBlockSendsNothing) {
  // The region and description are fine; the /33 alone must stop the call. The empty list of
  // received requests shows that the block is checked before anything goes out, so no network can
  // be made without its subnet.
  auto created = client_->Network->Create(ctx, "1", "x", "10.0.0.0/33");
  EXPECT_FALSE(created.ok());
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(StorageOps, CreatesReturnTheirArguments) {
  // The reply contradicts the arguments on purpose: region 2 against 9, size 1 against 50, label
  // "other" against none. The result must hold the arguments, with the ID alone taken from the
  // reply.
  server_.SetReply({200, R"({"SUBID": 1313217, "DCID": 2, "size_gb": 1, "label": "other"})"});
  auto volume = client_->BlockStorage->Create(ctx, 9, 50, "");
  ASSERT_TRUE(volume.ok()) << volume.error().message();
  // The numeric SUBID 1313217 comes back as text. Members that are neither arguments nor the ID
  // stay empty, since the create does not take them from the reply.
  EXPECT_EQ(*volume, (BlockStorage{"1313217", "", "", "", 50, 9, "", ""}));

  server_.SetReply({200, R"({"SUBID": "1312965", "DCID": "2", "ip_type": "v6", "label": "x"})"});
  auto reserved = client_->ReservedIP->Create(ctx, 1, "v4", "web");
  ASSERT_TRUE(reserved.ok()) << reserved.error().message();
  // Region 1, type v4 and label "web" are the arguments; the reply said 2, v6 and "x".
  EXPECT_EQ(*reserved, (ReservedIP{"1312965", 1, "v4", "", 0, "web", ""}));

  server_.SetReply({200, R"({"SUBID": "1312966", "label": "from the service"})"});
  auto converted = client_->ReservedIP->Convert(ctx, "192.0.2.7", "900", "");
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_EQ(converted->ReservedIPID, "1312966");
  // No label was given, so none is returned, although the reply carries one.
  EXPECT_EQ(converted->Label, "");

  server_.SetReply({200, R"({"NETWORKID": "net539626f0798d7"})"});
  auto network = client_->Network->Create(ctx, "1", "", "");
  ASSERT_TRUE(network.ok()) << network.error().message();
  EXPECT_EQ(network->NetworkID, "net539626f0798d7");
}

// The service has made the object once it answers 200: the ID alone is taken
// (text or a whole number), other members of an unexpected kind lose only
// themselves, and a reply without a usable ID fails quoting the reply.
TEST_F(StorageOps, CreateRepliesGiveTheIDOrAnErrorQuotingTheReply) {
  using Create = std::function<tfsdk::Result<std::string>(const Client&)>;
  // This adapter and the three after it reduce a create to its ID or its error, so that one table
  // can drive four calls with different result types.
  const Create volume = [](const Client& c) -> tfsdk::Result<std::string> {
    auto r = c.BlockStorage->Create(ctx, 1, 10, "");
    if (!r) return r.error();
    return r->BlockStorageID;
  };
  const Create reserved = [](const Client& c) -> tfsdk::Result<std::string> {
    auto r = c.ReservedIP->Create(ctx, 1, "v4", "");
    if (!r) return r.error();
    return r->ReservedIPID;
  };
  const Create converted = [](const Client& c) -> tfsdk::Result<std::string> {
    auto r = c.ReservedIP->Convert(ctx, "192.0.2.7", "900", "");
    if (!r) return r.error();
    return r->ReservedIPID;
  };
  const Create network = [](const Client& c) -> tfsdk::Result<std::string> {
    auto r = c.Network->Create(ctx, "1", "", "");
    if (!r) return r.error();
    return r->NetworkID;
  };
  // Shared start of the expected errors. The rows append the quoted key, a closing bracket and
  // colon, then the reply exactly as it was received.
  const std::string none = "the reply names no new object (no usable ";
  // Whole numbers become text (17 gives "17"), but 0, null, an empty text and an array holding an
  // ID do not count as IDs. Rows with a usable ID also carry a member of the wrong kind, such as a
  // size of "ten", which must not make the create fail.
  struct Case {
    const Create* create;
    std::string body;
    std::string want;  // the ID, or the whole error message
  } cases[] = {
      {&volume, R"({"SUBID": 17, "size_gb": "ten", "date_created": 5})", "17"},
      {&volume, "not json", none + "\"SUBID\"): not json"},
      {&volume, R"({"SUBID": null})", none + "\"SUBID\"): {\"SUBID\": null}"},
      {&reserved, R"({"SUBID": "r9", "subnet_size": "wide"})", "r9"},
      {&reserved, "{}", none + "\"SUBID\"): {}"},
      {&converted, R"({"SUBID": 0})", none + "\"SUBID\"): {\"SUBID\": 0}"},
      {&network, R"({"NETWORKID": "net1", "v4_subnet_mask": "x"})", "net1"},
      {&network, R"({"NETWORKID": ""})", none + "\"NETWORKID\"): {\"NETWORKID\": \"\"}"},
      {&network, R"({"NETWORKID": ["net1"]})",
       none + "\"NETWORKID\"): {\"NETWORKID\": [\"net1\"]}"},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.body});
    tfsdk::Result<std::string> id = (*c.create)(*client_);
    // Folds both outcomes into one string. A wanted error starts with the text in `none`, so it
    // cannot be mistaken for an ID.
    EXPECT_EQ(id.ok() ? *id : id.error().message(), c.want) << c.body;
  }
}

TEST_F(StorageOps, Listings) {
  // The two volumes swap kinds: the ID, size and region each appear once as a number and once as
  // text.
  server_.SetReply("/v1/block/list",
                   {200, R"([{"SUBID": 2, "size_gb": "10", "DCID": 1, "attached_to_SUBID": null,
                               "cost_per_month": 1.5, "label": "b"},
                              {"SUBID": "1", "size_gb": 20, "DCID": "9",
                               "attached_to_SUBID": 900, "status": "active"}])"});
  // Networks and reserved IPs arrive as objects keyed by ID, volumes as an array.
  server_.SetReply("/v1/network/list", {200, R"({"net2": {"NETWORKID": "net2", "DCID": "1",
      "description": "", "v4_subnet": "10.0.0.0", "v4_subnet_mask": 24,
      "date_created": "2024-01-01 00:00:00"}})"});
  server_.SetReply("/v1/reservedip/list", {200, R"({
      "7": {"SUBID": 7, "DCID": "1", "ip_type": "v4", "subnet": "203.0.113.1",
            "subnet_size": 32, "label": "", "attached_SUBID": ""},
      "8": {"SUBID": "8", "DCID": 9, "ip_type": "v6", "subnet": "2001:db8:5:1::",
            "subnet_size": "64", "label": "x", "attached_SUBID": 900}})"});

  auto volumes = client_->BlockStorage->List(ctx);
  ASSERT_TRUE(volumes.ok()) << volumes.error().message();
  // The order of the array is kept, 2 before 1. "10" is read as the number 10 and the cost 1.5 as
  // the text "1.5", while a null or missing member leaves its field empty.
  EXPECT_EQ(*volumes, (std::vector<BlockStorage>{{"2", "", "1.5", "", 10, 1, "", "b"},
                                                 {"1", "", "", "active", 20, 9, "900", ""}}));
  auto networks = client_->Network->List(ctx);
  ASSERT_TRUE(networks.ok()) << networks.error().message();
  EXPECT_EQ(*networks,
            (std::vector<Network>{{"net2", "1", "", "10.0.0.0", 24, "2024-01-01 00:00:00"}}));
  auto reserved = client_->ReservedIP->List(ctx);
  ASSERT_TRUE(reserved.ok()) << reserved.error().message();
  // Fatal, because the next lines index both elements.
  ASSERT_EQ(reserved->size(), 2u);
  EXPECT_EQ((*reserved)[0], (ReservedIP{"7", 1, "v4", "203.0.113.1", 32, "", ""}));
  EXPECT_EQ((*reserved)[1], (ReservedIP{"8", 9, "v6", "2001:db8:5:1::", 64, "x", "900"}));
}

TEST_F(StorageOps, EmptyListings) {
  // An empty set may arrive as an array even though filled listings of these two kinds are
  // objects, so both spellings must give an empty list without an error.
  for (const std::string body : {"[]", "{}"}) {
    server_.SetReply({200, body});
    auto networks = client_->Network->List(ctx);
    auto reserved = client_->ReservedIP->List(ctx);
    ASSERT_TRUE(networks.ok() && reserved.ok()) << body;
    EXPECT_TRUE(networks->empty()) << body;
    EXPECT_TRUE(reserved->empty()) << body;
  }
  server_.SetReply({200, "[]"});
  auto volumes = client_->BlockStorage->List(ctx);
  ASSERT_TRUE(volumes.ok());
  EXPECT_TRUE(volumes->empty());
}

TEST_F(StorageOps, NetworkRecordIsStrict) {
  // Unlike the other two records, a network is decoded by the ordinary rules.
  for (const std::string body : {R"({"n": {"DCID": 1}})", R"({"n": {"v4_subnet_mask": "24"}})"}) {
    server_.SetReply({200, body});
    EXPECT_FALSE(client_->Network->List(ctx).ok()) << body;
  }
}

TEST_F(StorageOps, GetDecodesOneVolume) {
  // Get asks the listing path with a SUBID, as the operations table shows, and is answered with a
  // single object instead of an array.
  server_.SetReply({200, R"({"SUBID": "5", "size_gb": 30, "DCID": 1, "label": "one"})"});
  auto volume = client_->BlockStorage->Get(ctx, "5");
  ASSERT_TRUE(volume.ok()) << volume.error().message();
  EXPECT_EQ(*volume, (BlockStorage{"5", "", "", "", 30, 1, "", "one"}));
}

}  // namespace
}  // namespace nimbokit
