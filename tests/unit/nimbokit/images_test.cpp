// The snapshot and ISO services against a local server: the request of
// every operation, the created IDs taken leniently from create replies,
// Snapshot.Get's choice of member, and the listings.
#include <gtest/gtest.h>

#include <functional>

#include "nimbokit/nimbokit.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using testing::RecordingServer;
using testing::Reply;

// Drives the snapshot and ISO operations of a real client over HTTP and checks both directions of
// the exchange. Each fixture test gets its own recording server and client. A test usually sets
// the canned reply first, calls one operation, then compares the returned value or error, and
// where the request matters, what the server recorded. Replies are set either for one path or for
// the server as a whole, and stay in force until set again. The cases are tables walked in a loop,
// so a new case is normally one more row.
const Context& ctx = Context::Background();

class ImageOps : public ::testing::Test {
 protected:
  // SetUp must point the client at the local server before any call, since a new client starts
  // with the public service's URL. The zero rate limit removes the pause before each request,
  // which would otherwise add up over the table rows. The ASSERT ends the setup early, and Google
  // Test then skips the test body.
  void SetUp() override {
    client_ = NewClient(nullptr, "KEY");
    ASSERT_TRUE(client_->SetBaseURL(server_.url()).ok());
    client_->SetRateLimit(std::chrono::milliseconds(0));
  }
  const SnapshotService& snapshots() const { return *client_->Snapshot; }
  const ISOService& isos() const { return *client_->ISO; }

  RecordingServer server_;
  // Declared after the server, so it is destroyed first and the client never outlives the server
  // it talks to.
  std::unique_ptr<Client> client_;
};

// Drops the value of a result so that operations returning different types fit the one call
// signature of the request table. On success the returned error tests as false, which is what
// EXPECT_FALSE relies on there.
template <typename T>
tfsdk::Error Err(const tfsdk::Result<T>& r) {
  return r.error();
}

// The rows hold the exact encoded text expected. For example the ID "5f a" must arrive as
// SNAPSHOTID=5f+a, and "5f&1" as 5f%261, because a raw ampersand would start a second field. An
// empty description is still sent, as "description=".
TEST_F(ImageOps, EveryOperationSendsItsRequest) {
  struct Case {
    std::string name;
    std::function<tfsdk::Error()> call;
    std::string method, path, fields;  // fields: the body of a POST, the query of a GET
  } cases[] = {
      {"Create", [&] { return Err(snapshots().Create(ctx, "576965", "before upgrade")); }, "POST",
       "/v1/snapshot/create", "SUBID=576965&description=before+upgrade"},
      {"Create without description", [&] { return Err(snapshots().Create(ctx, "576965", "")); },
       "POST", "/v1/snapshot/create", "SUBID=576965&description="},
      {"CreateFromURL",
       [&] { return Err(snapshots().CreateFromURL(ctx, "https://img.example/a.raw?x=1&y")); },
       "POST", "/v1/snapshot/create_from_url", "url=https%3A%2F%2Fimg.example%2Fa.raw%3Fx%3D1%26y"},
      {"Snapshot Delete", [&] { return snapshots().Delete(ctx, "5f a"); }, "POST",
       "/v1/snapshot/destroy", "SNAPSHOTID=5f+a"},
      {"Snapshot List", [&] { return Err(snapshots().List(ctx)); }, "GET", "/v1/snapshot/list", ""},
      {"Snapshot Get", [&] { return Err(snapshots().Get(ctx, "5f&1")); }, "GET",
       "/v1/snapshot/list", "SNAPSHOTID=5f%261"},
      {"ISO CreateFromURL", [&] { return Err(isos().CreateFromURL(ctx, "http://h/x.iso")); },
       "POST", "/v1/iso/create_from_url", "url=http%3A%2F%2Fh%2Fx.iso"},
      {"ISO Delete", [&] { return isos().Delete(ctx, 42); }, "POST", "/v1/iso/destroy", "ISOID=42"},
      {"ISO List", [&] { return Err(isos().List(ctx)); }, "GET", "/v1/iso/list", ""},
      {"ISO GetPublicList", [&] { return Err(isos().GetPublicList(ctx)); }, "GET",
       "/v1/iso/list_public", ""},
  };
  // Replies every operation accepts: both create keys; listings without members.
  server_.SetReply({200, R"({"SNAPSHOTID": "5f", "ISOID": 7})"});
  // The listings need their own reply: the members of the general one are plain values, not the
  // objects that a keyed listing holds, so decoding it would fail.
  for (const char* list : {"/v1/snapshot/list", "/v1/iso/list", "/v1/iso/list_public"}) {
    server_.SetReply(list, {200, "[]"});
  }
  for (const auto& c : cases) {
    // Taking the count before the call proves that the operation sends exactly one request.
    // Without the ASSERT below, last() could hand back the request of the previous row.
    const size_t before = server_.received().size();
    EXPECT_FALSE(c.call()) << c.name;
    ASSERT_EQ(server_.received().size(), before + 1) << c.name;
    const auto req = server_.last();
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.path, c.path) << c.name;
    EXPECT_EQ(c.method == "POST" ? req.body : req.query, c.fields) << c.name;
    EXPECT_NE(req.Header("Api-Key"), nullptr) << c.name;
  }
}

// A failed status carries its plain-text body into the error as it stands. The calls cover
// creating, looking up, deleting and listing, because they treat a good reply differently but must
// share this path.
TEST_F(ImageOps, ServiceErrorsComeBackUnchanged) {
  server_.SetReply({400, "Invalid server"});
  EXPECT_EQ(snapshots().Create(ctx, "1", "").error().message(), "Invalid server");
  EXPECT_EQ(snapshots().Get(ctx, "1").error().message(), "Invalid server");
  EXPECT_EQ(isos().Delete(ctx, 1).message(), "Invalid server");
  EXPECT_EQ(isos().GetPublicList(ctx).error().message(), "Invalid server");
}

// The ID may be text or a number: 5123 becomes "5123". Zero in either form, empty text, null, an
// array and a missing key all count as no ID, and the create fails although the status was 200.
// The whole reply is appended to the message, so the text expected below is built from the row
// itself.
TEST_F(ImageOps, SnapshotCreateTakesTheIDLenientlyAndKeepsTheDescription) {
  struct Case {
    std::string reply;
    std::string id;  // "" when the create must fail
  } cases[] = {
      {R"({"SNAPSHOTID": "5f2a"})", "5f2a"},
      {R"({"SNAPSHOTID": 5123})", "5123"},
      {R"({"snapshotid": "lower"})", ""},  // the key as the service spells it
      {R"({"SNAPSHOTID": "5f2a", "size": 12, "description": "from reply"})", "5f2a"},
      {R"({"SNAPSHOTID": ""})", ""},
      {R"({"SNAPSHOTID": "0"})", ""},
      {R"({"SNAPSHOTID": 0})", ""},
      {R"({"SNAPSHOTID": null})", ""},
      {R"({"SNAPSHOTID": ["5f"]})", ""},
      {R"({"SUBID": "576965"})", ""},
      {"[]", ""},
      {"", ""},
      {"ok", ""},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.reply});
    auto created = snapshots().Create(ctx, "576965", "mine");
    if (c.id.empty()) {
      // The ASSERT guards the error() call after it, and the row ends here because there is no
      // created value to look at.
      ASSERT_FALSE(created.ok()) << c.reply;
      EXPECT_EQ(created.error().message(),
                "the reply names no new object (no usable \"SNAPSHOTID\"): " + c.reply)
          << c.reply;
      continue;
    }
    ASSERT_TRUE(created.ok()) << c.reply << ": " << created.error().message();
    EXPECT_EQ(created->SnapshotID, c.id) << c.reply;
    EXPECT_EQ(created->Description, "mine") << "the argument, whatever the reply holds";
  }
}

// The numeric counterpart of the snapshot case: the text "42" is taken as 42, but the result must
// be a whole positive number that fits in int64_t. The twenty-digit text is above the maximum of
// 9223372036854775807 and is refused instead of being wrapped or clamped.
TEST_F(ImageOps, ISOCreateTakesTheIDLeniently) {
  struct Case {
    std::string reply;
    int64_t id;  // 0 when the create must fail
  } cases[] = {
      {R"({"ISOID": 42})", 42},
      {R"({"ISOID": "42"})", 42},
      {R"({"ISOID": 42, "filename": "x.iso", "size": 10})", 42},
      // The rest of a reply that does not decode does not lose the image.
      {R"({"ISOID": 42, "size": "big"})", 42},
      {R"({"ISOID": 0})", 0},
      {R"({"ISOID": -3})", 0},
      {R"({"ISOID": "4x"})", 0},
      {R"({"ISOID": 4.5})", 0},
      {R"({"ISOID": "99999999999999999999"})", 0},
      {R"({"filename": "x.iso"})", 0},
      {"[]", 0},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.reply});
    auto created = isos().CreateFromURL(ctx, "https://h/x.iso");
    if (c.id == 0) {
      ASSERT_FALSE(created.ok()) << c.reply;
      EXPECT_EQ(created.error().message(),
                "the reply names no new object (no usable \"ISOID\"): " + c.reply);
      continue;
    }
    ASSERT_TRUE(created.ok()) << c.reply << ": " << created.error().message();
    EXPECT_EQ(created->ISOID, c.id) << c.reply;
  }
  // When the whole reply does decode, its other fields are kept too, so the lenient reading of the
  // ID does not replace the normal decoding.
  server_.SetReply({200, R"({"ISOID": 42, "filename": "x.iso", "size": 10})"});
  EXPECT_EQ(isos().CreateFromURL(ctx, "u")->FileName, "x.iso");
}

// Not finding the snapshot is a success with an empty optional, so callers must test both ok() and
// has_value(). Matching goes by the SNAPSHOTID inside the member: a member keyed "cc" whose ID is
// "other" does not answer a lookup of "cc".
TEST_F(ImageOps, SnapshotGetReturnsOnlyTheMemberWithItsID) {
  const std::string two = R"({"aa": {"SNAPSHOTID": "aa", "status": "complete"},
                              "bb": {"SNAPSHOTID": "bb", "status": "pending"}})";
  struct Case {
    std::string reply;
    std::string id;
    std::string status;  // "-" for none
  } cases[] = {
      {two, "aa", "complete"},  // not the member met last
      {two, "bb", "pending"},
      {two, "cc", "-"},
      {R"({"cc": {"SNAPSHOTID": "other", "status": "complete"}})", "cc", "-"},  // keyed, not by ID
      {"{}", "aa", "-"},
      {"[]", "aa", "-"},
  };
  for (const auto& c : cases) {
    server_.SetReply({200, c.reply});
    auto got = snapshots().Get(ctx, c.id);
    ASSERT_TRUE(got.ok()) << c.reply << ": " << got.error().message();
    if (c.status == "-") {
      EXPECT_FALSE(got->has_value()) << c.id << " in " << c.reply;
    } else {
      ASSERT_TRUE(got->has_value()) << c.id;
      EXPECT_EQ((*got)->SnapshotID, c.id);
      EXPECT_EQ((*got)->Status, c.status);
    }
  }
}

// An empty ID is refused before anything is sent, and the empty record of the server proves it.
TEST_F(ImageOps, SnapshotGetRefusesAnEmptyIDWithoutARequest) {
  auto got = snapshots().Get(ctx, "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "a snapshot can only be looked up by a non-empty ID");
  EXPECT_TRUE(server_.received().empty());
}

// The member names "x" and "zz" are not IDs, yet their members are returned in reply order.
// Members with only an ID are accepted as well.
TEST_F(ImageOps, ListingsReturnEveryMemberWhateverItsName) {
  server_.SetReply("/v1/snapshot/list", {200, R"({"x": {"SNAPSHOTID": "5f", "size": "10",
      "OSID": "230", "APPID": "0", "description": "d", "date_created": "t", "status": "complete"},
      "y": {"SNAPSHOTID": "6a"}})"});
  server_.SetReply("/v1/iso/list", {200, R"({"1": {"ISOID": 24, "filename": "a.iso", "size": 9,
      "md5sum": "m", "sha512sum": "s", "date_created": "t", "status": "pending"}, "zz": {"ISOID": 25}})"});
  server_.SetReply("/v1/iso/list_public",
                   {200, R"({"204515": {"ISOID": 204515, "name": "N", "description": "D"}})"});
  auto s = snapshots().List(ctx);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->size(), 2u);
  // The braces fill the fields by position, so reordering the struct's fields breaks this line:
  // ID, creation date, description, size, status, OSID, APPID.
  EXPECT_EQ((*s)[0], (Snapshot{"5f", "t", "d", "10", "complete", "230", "0"}));
  EXPECT_EQ((*s)[1].SnapshotID, "6a");
  auto i = isos().List(ctx);
  ASSERT_TRUE(i.ok()) << i.error().message();
  ASSERT_EQ(i->size(), 2u);
  EXPECT_EQ((*i)[0], (ISO{24, "t", "a.iso", 9, "m", "s", "pending"}));
  EXPECT_EQ((*i)[1].ISOID, 25);
  auto p = isos().GetPublicList(ctx);
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0], (PublicISO{204515, "N", "D"}));

  // Setting a path's reply again replaces the earlier one, and "[]" is how an empty collection
  // arrives.
  server_.SetReply("/v1/iso/list", {200, "[]"});
  EXPECT_TRUE(isos().List(ctx)->empty());
}

// Unlike the create replies, listings do not convert: an ISOID of "24" or a size of "9" as text
// fails the whole listing, not just that member.
TEST_F(ImageOps, ISOListingsAreDecodedStrictly) {
  for (const char* reply : {R"({"1": {"ISOID": "24"}})", R"({"1": {"ISOID": 24, "size": "9"}})"}) {
    server_.SetReply({200, reply});
    EXPECT_FALSE(isos().List(ctx).ok()) << reply;
  }
  server_.SetReply({200, R"({"1": {"ISOID": "24"}})"});
  EXPECT_FALSE(isos().GetPublicList(ctx).ok());
}

}  // namespace
}  // namespace nimbokit
