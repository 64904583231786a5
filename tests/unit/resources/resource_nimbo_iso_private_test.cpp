// The nimbo_iso_private resource against a local server: its schema, what
// create sends and waits for, the refresh outcomes, reads that drop a
// vanished image, and the delete with the IDs it refuses.
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "nimbo/resource_nimbo_iso_private.h"
#include "nimbokit/iso.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// Runs the ISO callbacks against a local HTTP server whose replies the tests set by path, and
// checks the schema without a server. A callback test builds a ResourceData through IsoKind(),
// runs a callback and then compares the ID, attributes, error text and recorded requests.
// IsoList() makes the listing body that refresh, create and read consume. A reply must be set
// before the callback that needs it and answers repeated requests until it is replaced. The Kind
// is allocated on first use and not freed, so references to it hold until the process ends.
const Kind& IsoKind() {
  static const Kind* k = new Kind(resourceNimboIsoPrivate());
  return *k;
}

// Gives a listing of one image, keyed by its ID with the same number in ISOID: IsoList(42,
// "pending") yields {"42": {"ISOID": 42, ..., "status": "pending"}}. The status is pasted in
// unescaped, so it must not hold quotes or backslashes.
std::string IsoList(int64_t id, const std::string& status) {
  const std::string n = std::to_string(id);
  return "{\"" + n + "\": {\"ISOID\": " + n +
         R"(, "date_created": "2026-01-02 03:04:05", "filename": "boot.iso",
             "size": 123456, "md5sum": "d41d8cd9", "sha512sum": "cf83e135",
             "status": ")" +
         status + "\"}}";
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement.
TEST(IsoPrivateSchema, AttributesKindsAndFlags) {
  using V = ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"url", V::kString, "R N"},    {"date_created", V::kString, "C"},
      {"filename", V::kString, "C"}, {"size", V::kInt, "C"},
      {"md5sum", V::kString, "C"},   {"sha512sum", V::kString, "C"},
      {"status", V::kString, "C"},
  };
  const tfsdk::schema::Resource resource = resourceNimboIsoPrivate();
  const auto& schema = resource.Schema;
  // Equal sizes plus a lookup per row make both sets the same: an attribute added without a row
  // fails here, a row without an attribute fails in the loop.
  EXPECT_EQ(schema.size(), std::size(rows));
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s, "ROCN"), row.flags) << row.name;
    EXPECT_FALSE(s.Sensitive) << row.name;
  }
  EXPECT_FALSE(resource.Update) << "every input forces replacement";
  EXPECT_TRUE(resource.Importer);
  // The listing has no url field, so a read has no value to fill url from.
  EXPECT_EQ(resource.UnreadInputs, std::vector<std::string>{"url"});
}

TEST(IsoPrivateSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboIsoPrivate()).message(), "");
}

// The base fixture brings server_, meta_, Run() and Calls(); this class adds the shortened waits.
// iso_ is a member, so a test gets a newly built resource.
class IsoPrivateCallbacks : public testing::ServerTest {
 protected:
  // The override must call the base set-up itself. With a factor of 1000 the waits become 10 ms, 3
  // ms and 3.6 s.
  void SetUp() override {
    testing::ServerTest::SetUp();
    // Waits pass their fixed 10 s / 3 s / 60 min a thousand times faster.
    setenv("NIMBO_TEST_WAIT_SPEEDUP", "1000", 1);
  }
  // setenv changes the whole process, so the variable is removed before later tests run.
  void TearDown() override { unsetenv("NIMBO_TEST_WAIT_SPEEDUP"); }

  tfsdk::schema::Resource iso_ = resourceNimboIsoPrivate();
};

TEST_F(IsoPrivateCallbacks, RefreshOutcomes) {
  struct Case {
    std::string name;
    Reply list;
    bool object;
    std::string state;
    std::string error;
  };
  // A missing image and an empty list, which arrives as [] and not {}, both give no object, no
  // state and no error. That keeps "not there yet" apart from a failed request, whose reply body
  // ends the error text.
  const Case iso_cases[] = {
      {"pending", {200, IsoList(42, "pending")}, true, "pending", ""},
      {"complete", {200, IsoList(42, "complete")}, true, "complete", ""},
      {"not listed", {200, IsoList(43, "complete")}, false, "", ""},
      {"nothing listed", {200, "[]"}, false, "", ""},
      {"error", {503, "busy"}, false, "", "Error retrieving ISO 42 : busy"},
  };
  for (const auto& c : iso_cases) {
    server_.SetReply("/v1/iso/list", c.list);
    ResourceData d = IsoKind().Stored({}, "42");
    // The first call returns the refresh function for the stored ID; the second pair of
    // parentheses runs it once.
    auto r = newIsoStateRefresh(d, meta_)();
    EXPECT_EQ(r.Object.has_value(), c.object) << "iso " << c.name;
    EXPECT_EQ(r.State, c.state) << "iso " << c.name;
    EXPECT_EQ(r.Err.message(), c.error) << "iso " << c.name;
    // any_cast by value throws on an empty any, so the cast is made just where an object is due.
    if (c.object) {
      EXPECT_EQ(std::any_cast<nimbokit::ISO>(r.Object).ISOID, 42);
    }
  }
}

TEST_F(IsoPrivateCallbacks, IsoCreateSendsWaitsAndReads) {
  server_.SetReply("/v1/iso/create_from_url", {200, R"({"ISOID": 42})"});
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});
  ResourceData d = IsoKind().ForCreate({{"url", Value::String("https://h/boot.iso")}});
  ASSERT_FALSE(Run(iso_.Create, d));
  EXPECT_EQ(d.Id(), "42");
  EXPECT_EQ(server_.received()[0].body, "url=https%3A%2F%2Fh%2Fboot.iso");
  // The first GET is the wait's poll, which ends at once because the status is already "complete";
  // the second is the read that fills the attributes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/iso/create_from_url", "GET /v1/iso/list",
                                               "GET /v1/iso/list"}));
  EXPECT_EQ(d.GetInt("size"), 123456);
  EXPECT_EQ(d.GetString("filename"), "boot.iso");
  EXPECT_EQ(d.GetString("md5sum"), "d41d8cd9");
  EXPECT_EQ(d.GetString("sha512sum"), "cf83e135");
  EXPECT_EQ(d.GetString("status"), "complete");
}

TEST_F(IsoPrivateCallbacks, IsoNeverListedFailsAfterTheNotFoundLimit) {
  // The ID comes as a string here and as a number in the test above; both must give "42".
  server_.SetReply("/v1/iso/create_from_url", {200, R"({"ISOID": "42"})"});
  server_.SetReply("/v1/iso/list", {200, IsoList(7, "complete")});
  ResourceData d = IsoKind().ForCreate({{"url", Value::String("https://h/boot.iso")}});
  EXPECT_EQ(Run(iso_.Create, d).message(),
            "Error while waiting for ISO 42 to be completed: couldn't find resource (61 retries)");
  // The ID is set before the wait and survives its failure, so the image that the service did
  // accept stays in state.
  EXPECT_EQ(d.Id(), "42");
  EXPECT_EQ(Calls().size(), 1u + 61u) << "60 misses tolerated, the 61st ends the wait";

  server_.SetReply("/v1/iso/create_from_url", {400, "Invalid URL"});
  ResourceData refused = IsoKind().ForCreate({{"url", Value::String("ftp://h/x")}});
  EXPECT_EQ(Run(iso_.Create, refused).message(), "Error creating ISO : Invalid URL");
  EXPECT_EQ(refused.Id(), "");
}

TEST_F(IsoPrivateCallbacks, ReadsFillTheAttributesOrDropTheGoneImage) {
  server_.SetReply("/v1/iso/list", {200, IsoList(42, "complete")});
  ResourceData iso = IsoKind().Stored({}, "42");
  ASSERT_FALSE(Run(iso_.Read, iso));
  EXPECT_EQ(iso.GetString("filename"), "boot.iso");

  // Read matches the ID as text: "042" would find image 42 if it were compared as a number. "abc"
  // is no error here, just an image that is not listed.
  for (const char* id : {"43", "042", "abc"}) {
    ResourceData gone = IsoKind().Stored({}, id);
    ASSERT_FALSE(Run(iso_.Read, gone)) << id;
    EXPECT_EQ(gone.Id(), "") << id;
  }

  server_.SetReply("/v1/iso/list", {500, "boom"});
  ResourceData failing_iso = IsoKind().Stored({}, "42");
  EXPECT_EQ(Run(iso_.Read, failing_iso).message(), "Error getting ISO 42 : boom");
  // A failed listing does not show that the image is gone, so the ID has to stay.
  EXPECT_EQ(failing_iso.Id(), "42");
}

TEST_F(IsoPrivateCallbacks, Deletes) {
  ResourceData iso = IsoKind().Stored({}, "42");
  ASSERT_FALSE(Run(iso_.Delete, iso));
  const auto sent = server_.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path + " " + sent[0].body, "/v1/iso/destroy ISOID=42");

  // Delete parses the ID into a number before it sends anything. The first three are not numbers;
  // the last has twenty digits, while the largest signed 64-bit value has nineteen.
  for (const char* id : {"abc", "", "4 2", "99999999999999999999"}) {
    ResourceData bad = IsoKind().Stored({}, id);
    const std::string why =
        std::string(id) == "99999999999999999999" ? "value out of range" : "invalid syntax";
    EXPECT_EQ(
        Run(iso_.Delete, bad).message(),
        "Error occuring while retreiving ISO id : parsing \"" + std::string(id) + "\": " + why);
  }
  // The one request is the successful delete above, since received() accumulates over the test.
  EXPECT_EQ(server_.received().size(), 1u) << "nothing is sent for an ID that does not parse";

  server_.SetReply("/v1/iso/destroy", {400, "Invalid ISOID"});
  ResourceData iso_fails = IsoKind().Stored({}, "42");
  EXPECT_EQ(Run(iso_.Delete, iso_fails).message(), "Error destroying ISO 42 : Invalid ISOID");
}

}  // namespace
}  // namespace nimbo
