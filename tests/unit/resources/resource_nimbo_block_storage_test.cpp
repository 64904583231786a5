// The nimbo_block_storage resource's callbacks against a local server: its
// schema and plan rules, what create, read, update and delete send and in
// which order, their messages and partial state.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_api.h"
#include "fixture.h"
#include "nimbo/resource_nimbo_block_storage.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Built once and never deleted, so the reference and the pointers to it in the test tables stay
// valid until the process ends.
const Kind& Volume() {
  static const Kind* kind = new Kind(resourceNimboBlockStorage());
  return *kind;
}

// Keeps the attribute tables short. It is also used to compare a written value with an expected
// one.
Value S(const char* text) {
  return Value::String(text);
}

// Every attribute with its kind and flags (R required, O optional, C
// computed, N forces replacement, X sensitive), and a description for each.
TEST(BlockStorageSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  // Flags are written in the order R O C N X, with one space between the letters.
  struct Row {
    std::string name;
    V type;
    std::string flags;
  };
  const std::vector<Row> rows = {
      {"size_gb", V::kInt, "R"},         {"region_id", V::kInt, "R N"},
      {"date_created", V::kString, "C"}, {"cost_per_month", V::kString, "C"},
      {"status", V::kString, "C"},       {"attached_id", V::kString, "O"},
      {"label", V::kString, "O"},
  };
  const auto& schema = Volume().resource.Schema;
  // Finds attributes that the schema has and the table lacks; the loop only goes through the
  // table's names.
  EXPECT_EQ(schema.size(), rows.size());
  EXPECT_FALSE(Volume().resource.Description.empty());
  EXPECT_TRUE(Volume().resource.Importer);
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    // The letters passed here fix the order in which FlagsOf reports the flags, so they must match
    // the order used in the rows.
    EXPECT_EQ(testing::FlagsOf(s, "ROCNX"), row.flags) << row.name;
    EXPECT_FALSE(s.Description.empty()) << row.name;
  }
}

TEST(BlockStorageSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboBlockStorage()).message(), "");
}

// An update may change the cost only when the size changes. If more attributes became unknown,
// anything that refers to them would show a change for a mere label edit.
TEST(BlockStorageSchema, AResizePlansTheCostUnknownAndNothingElse) {
  // A complete stored object with the computed values filled in, so an unknown in the plan must
  // come from the planned change and not from a gap in state.
  const Attrs stored = {{"id", S("7")},
                        {"size_gb", Value::Int(10)},
                        {"region_id", Value::Int(9)},
                        {"label", S("a")},
                        {"date_created", S("2024-01-01 00:00:00")},
                        {"cost_per_month", S("1")},
                        {"status", S("active")}};
  struct Case {
    std::string name;
    Attrs config;
    // The names of the attributes expected to be unknown in the plan; empty means the plan is
    // fully known.
    std::set<std::string> unknown;
  } cases[] = {
      {"resize",
       {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"label", S("a")}},
       {"cost_per_month"}},
      {"label", {{"size_gb", Value::Int(10)}, {"region_id", Value::Int(9)}, {"label", S("b")}}, {}},
      {"attach",
       {{"size_gb", Value::Int(10)},
        {"region_id", Value::Int(9)},
        {"label", S("a")},
        {"attached_id", S("900")}},
       {}},
  };
  for (const auto& c : cases) {
    // The resource is passed along with the schema so that its update rules take part in the plan;
    // they decide which computed values become unknown.
    auto plan = tfsdk::schema::PlanChange(Volume().schema, Volume().Object(stored),
                                          Volume().Object(c.config), &Volume().resource);
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
    // region_id is the one attribute that forces a replacement, and each row keeps it at 9.
    EXPECT_TRUE(plan->requires_replace.empty()) << c.name;
    std::set<std::string> unknown;
    // Goes through all planned attributes, including id, so an unexpected unknown is found
    // wherever it is.
    for (const auto& [name, v] : plan->planned.Attributes()) {
      if (!v.IsKnown()) unknown.insert(name);
    }
    EXPECT_EQ(unknown, c.unknown) << c.name;
  }
}

// The other volume comes first, so code that took the first entry instead of matching the ID would
// fail. Volume 8 is unattached and volume 7 is attached to 900, and the update and delete tests
// rely on both.
const char* kVolumes = R"([
  {"SUBID": 8, "size_gb": 50, "DCID": 1, "attached_to_SUBID": null, "label": "other"},
  {"SUBID": 7, "date_created": "2024-01-01 00:00:00", "cost_per_month": "2.00",
   "status": "active", "size_gb": 20, "DCID": 9, "attached_to_SUBID": 900, "label": "db"}])";

// SetUp and the table tests share Reset(), so each row can start with a server that has recorded
// no requests.
class BlockStorageCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh server with the usual replies, and a client of it.
  void Reset() {
    server_ = std::make_unique<testing::FakeAPI>();
    // The client settings hold the server's address, so they have to be made again for each new
    // server.
    meta_ = testing::MetaFor(server_->url());
    server_->SetReply("/v1/block/create", {200, R"({"SUBID": "7"})"});
    server_->SetReply("/v1/block/list", {200, kVolumes});
  }

  // "METHOD path" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // at() throws if fewer requests arrived than the test expects, so a missing request fails the
  // test instead of reading past the end.
  std::string Body(size_t i) const { return server_->received().at(i).body; }

  // Passes the current meta_, so after a Reset() the callback talks to the new server.
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  std::unique_ptr<testing::FakeAPI> server_;
  tfsdk::schema::Meta meta_;
};

TEST_F(BlockStorageCallbacks, VolumeReadRecordsTheListedVolume) {
  ResourceData d = Volume().Stored({}, "7");
  ASSERT_FALSE(Run(Volume().resource.Read, d));
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.GetString("date_created"), "2024-01-01 00:00:00");
  // The list gives "2.00" and state holds "2": trailing zeros are dropped, so the same price
  // written differently does not look like a change.
  EXPECT_EQ(d.GetString("cost_per_month"), "2");
  EXPECT_EQ(d.GetString("status"), "active");
  EXPECT_EQ(d.GetInt("size_gb"), 20);
  EXPECT_EQ(d.GetInt("region_id"), 9);
  // The service sends the number 900, while the attribute is a string.
  EXPECT_EQ(d.GetString("attached_id"), "900");
  EXPECT_EQ(d.GetString("label"), "db");
  EXPECT_EQ(Calls(), std::vector<std::string>{"GET /v1/block/list"});
}

TEST_F(BlockStorageCallbacks, ReadDropsWhatIsNoLongerListedAndReportsListFailures) {
  // An empty id_after means the volume is dropped from state. That takes a successful list without
  // the volume; a failed list keeps the ID and reports the error.
  struct Case {
    std::string name;
    const Kind* kind;
    std::string path;
    Reply reply;
    std::string message, id_after;
  } cases[] = {
      {"volume gone", &Volume(), "/v1/block/list", {200, "[]"}, "", ""},
      {"volume list fails",
       &Volume(),
       "/v1/block/list",
       {500, "x"},
       "Error getting block storage: x",
       "404"},
  };
  for (const auto& c : cases) {
    server_->SetReply(c.path, c.reply);
    ResourceData d = c.kind->Stored({}, "404");
    EXPECT_EQ(Run(c.kind->resource.Read, d).message(), c.message) << c.name;
    EXPECT_EQ(d.Id(), c.id_after) << c.name;
  }
  // The ID of another object is not this one.
  server_->SetReply("/v1/block/list", {200, kVolumes});
  // IDs must match as a whole: "7" is in the list and is the start of "70", but volume 70 is not
  // there and is dropped.
  ResourceData d = Volume().Stored({}, "70");
  EXPECT_FALSE(Run(Volume().resource.Read, d));
  EXPECT_EQ(d.Id(), "");
}

// A label that is not configured is still sent, as an empty value. Without an attached_id, create
// ends after the read and sends no attach.
TEST_F(BlockStorageCallbacks, VolumeCreateSendsAnEmptyLabelAndNoAttach) {
  ResourceData d = Volume().ForCreate({{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}});
  ASSERT_FALSE(Run(Volume().resource.Create, d));
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list"}));
  EXPECT_EQ(Body(0), "DCID=9&label=&size_gb=20");
}

TEST_F(BlockStorageCallbacks, VolumeCreateAttachesWhatTheConfigurationNames) {
  ResourceData d = Volume().ForCreate({{"size_gb", Value::Int(20)},
                                       {"region_id", Value::Int(9)},
                                       {"label", S("db")},
                                       {"attached_id", S("900")}});
  ASSERT_FALSE(Run(Volume().resource.Create, d));
  // The volume is read back before the attach and once more after it. The first read puts the new
  // volume in state, so a failing attach does not lose it.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list",
                                               "POST /v1/block/attach", "GET /v1/block/list"}));
  EXPECT_EQ(Body(0), "DCID=9&label=db&size_gb=20");
  EXPECT_EQ(Body(2), "SUBID=7&attach_to_SUBID=900");
  EXPECT_FALSE(d.partial());
}

// The volume exists once create has succeeded, so a failed attach must leave it in state under its
// ID, with only the attachment missing. The list reply shows it unattached, as the service would
// at that point.
TEST_F(BlockStorageCallbacks, VolumeCreateWhoseAttachFailsKeepsTheVolumeUnattached) {
  server_->SetReply(
      "/v1/block/list",
      {200, R"([{"SUBID": 7, "size_gb": 20, "DCID": 9, "attached_to_SUBID": null}])"});
  server_->SetReply("/v1/block/attach", {400, "Invalid attach_to_SUBID"});
  ResourceData d = Volume().ForCreate(
      {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"attached_id", S("900")}});
  EXPECT_EQ(Run(Volume().resource.Create, d).message(),
            "Error attaching block storage (7): Invalid attach_to_SUBID");
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST /v1/block/create", "GET /v1/block/list",
                                               "POST /v1/block/attach"}));
  // What the read found is what happened; the attachment is not saved.
  EXPECT_EQ(d.GetString("attached_id"), "");
  EXPECT_TRUE(d.partial());
  // Everything the first read recorded is saved. attached_id is left out, so the next plan still
  // sees the attachment as to be done.
  EXPECT_EQ(d.partial_keys(), (std::set<std::string>{"cost_per_month", "date_created", "label",
                                                     "region_id", "size_gb", "status"}));
}

TEST_F(BlockStorageCallbacks, VolumeCreateFailures) {
  struct Case {
    std::string path;
    Reply reply;
    // An empty message means that only the presence of an error is checked, because the text comes
    // from the JSON decoder. id_after is "7" once the create reply has named the volume.
    std::string message, id_after;
  } cases[] = {
      {"/v1/block/create", {400, "Invalid DCID"}, "Error creating block storage: Invalid DCID", ""},
      {"/v1/block/create", {200, "not json"}, "", ""},  // the decoder's message
      {"/v1/block/list", {500, "down"}, "Error getting block storage: down", "7"},
  };
  for (const auto& c : cases) {
    Reset();
    server_->SetReply(c.path, c.reply);
    ResourceData d = Volume().ForCreate(
        {{"size_gb", Value::Int(20)}, {"region_id", Value::Int(9)}, {"attached_id", S("900")}});
    tfsdk::Error err = Run(Volume().resource.Create, d);
    // Without this check a row with an empty message would pass even if create succeeded.
    ASSERT_TRUE(err) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(err.message(), c.message);
    }
    EXPECT_EQ(d.Id(), c.id_after) << c.path;
  }
}

TEST_F(BlockStorageCallbacks, VolumeUpdateStepsAndPartialState) {
  // Matches kVolumes, where volume 7 is attached to 900. The service therefore confirms the
  // attachment and the detach is sent.
  const Attrs old_state = {
      {"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("900")}};
  // The steps run in the order label, resize, detach, attach, and the first refusal ends the
  // update. A move to another server needs both a detach and an attach, since the volume has to
  // leave 900 before it can join 901.
  struct Case {
    std::string name;
    Attrs new_state;
    // The path whose request is refused, or empty for an update that succeeds.
    std::string fail_path;
    std::vector<std::string> posts;
    std::vector<std::string> bodies;
    // Attributes marked as saved. After a successful detach attached_id is among them even if the
    // attach fails, because the old attachment is gone.
    std::set<std::string> saved;
    std::string message;
  } cases[] = {
      {"everything, in order",
       {{"size_gb", Value::Int(30)}, {"label", S("b")}, {"attached_id", S("901")}},
       "",
       {"/v1/block/label_set", "/v1/block/resize", "/v1/block/detach", "/v1/block/attach"},
       {"SUBID=7&label=b", "SUBID=7&size_gb=30", "SUBID=7", "SUBID=7&attach_to_SUBID=901"},
       {"label", "size_gb", "attached_id"},
       ""},
      {"label cleared",
       {{"size_gb", Value::Int(20)}, {"label", S("")}, {"attached_id", S("900")}},
       "",
       {"/v1/block/label_set"},
       {"SUBID=7&label="},
       {"label"},
       ""},
      {"detach only",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("")}},
       "",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {"attached_id"},
       ""},
      {"detach when unset",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}},
       "",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {"attached_id"},
       ""},
      {"resize refused: the label stays, the attachment is not touched",
       {{"size_gb", Value::Int(10)}, {"label", S("b")}, {"attached_id", S("901")}},
       "/v1/block/resize",
       {"/v1/block/label_set", "/v1/block/resize"},
       {"SUBID=7&label=b", "SUBID=7&size_gb=10"},
       {"label"},
       "Error resizing block storage (7): refused"},
      {"label refused",
       {{"size_gb", Value::Int(30)}, {"label", S("b")}},
       "/v1/block/label_set",
       {"/v1/block/label_set"},
       {"SUBID=7&label=b"},
       {},
       "Error setting block storage label (7): refused"},
      {"detach refused: no attach",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("901")}},
       "/v1/block/detach",
       {"/v1/block/detach"},
       {"SUBID=7"},
       {},
       "Error detaching block storage (7): refused"},
      // The detach went through: state records the volume unattached.
      {"attach refused after the detach",
       {{"size_gb", Value::Int(20)}, {"label", S("a")}, {"attached_id", S("901")}},
       "/v1/block/attach",
       {"/v1/block/detach", "/v1/block/attach"},
       {"SUBID=7", "SUBID=7&attach_to_SUBID=901"},
       {"attached_id"},
       "Error attaching block storage (7): refused"},
  };
  for (const auto& c : cases) {
    Reset();
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    ResourceData d = Volume().ForUpdateAsPlanned(old_state, c.new_state, "7");
    EXPECT_EQ(Run(Volume().resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> posts, bodies;
    for (const auto& r : server_->received()) {
      // The update also sends GETs, to look up the attachment and to read the volume back. They
      // are left out so that the rows list only the changes.
      if (r.method != "POST") continue;
      posts.push_back(r.path);
      bodies.push_back(r.body);
    }
    EXPECT_EQ(posts, c.posts) << c.name;
    EXPECT_EQ(bodies, c.bodies) << c.name;
    EXPECT_EQ(d.partial_keys(), c.saved) << c.name;
    // Finds its row by name, so the text here and in the table must change together.
    if (c.name == "attach refused after the detach") {
      // The saved value is empty, neither the old server 900 nor the wanted 901, so the next plan
      // attaches the volume without another detach.
      EXPECT_EQ(d.written().at("attached_id"), S("")) << c.name;
    }
    // A finished update reads the volume back, outside partial-state mode.
    EXPECT_EQ(Calls().back() == "GET /v1/block/list", c.message.empty()) << c.name;
    // Partial mode stays on exactly when the update has failed, which keeps the unsaved attributes
    // out of state.
    EXPECT_EQ(d.partial(), !c.message.empty()) << c.name;
  }
}

// A server that was destroyed (or replaced) has let go of what was attached
// to it: the service refuses a detach then, so none is sent.
TEST_F(BlockStorageCallbacks, MovesSkipTheDetachOfWhatTheServiceListsUnattached) {
  struct Case {
    std::string name;
    const Kind* kind;
    std::string list_path;
    Reply list;
    std::string id;
    // With a null attachment in the list, the move from 900 to 901 is one attach. When the list
    // fails, it is unknown whether a detach is needed, so nothing is changed.
    std::vector<std::string> posts;
    std::string message;
  } cases[] = {
      {"volume",
       &Volume(),
       "/v1/block/list",
       {200, R"([{"SUBID": 7, "size_gb": 20, "DCID": 9, "attached_to_SUBID": null}])"},
       "7",
       {"/v1/block/attach"},
       ""},
      {"volume, list fails",
       &Volume(),
       "/v1/block/list",
       {500, "x"},
       "7",
       {},
       "Error getting block storage: x"},
  };
  for (const auto& c : cases) {
    Reset();
    server_->SetReply(c.list_path, c.list);
    // The volume's size stays as it is.
    const Attrs kept = {{"size_gb", Value::Int(20)}};
    // Both sides start from the same size, which leaves attached_id as the only change and the
    // attachment as the only step.
    Attrs old_state = kept, new_state = kept;
    old_state["attached_id"] = S("900");
    new_state["attached_id"] = S("901");
    ResourceData d = c.kind->ForUpdateAsPlanned(old_state, new_state, c.id);
    EXPECT_EQ(Run(c.kind->resource.Update, d).message(), c.message) << c.name;
    std::vector<std::string> posts;
    for (const auto& r : server_->received()) {
      if (r.method == "POST") posts.push_back(r.path);
    }
    EXPECT_EQ(posts, c.posts) << c.name;
  }
}

// Volume 7 is listed as attached and is detached first; volume 8 is not and is deleted directly. A
// failed list or detach ends the delete before the volume is touched.
TEST_F(BlockStorageCallbacks, VolumeDeleteDetachesWhatTheServiceListsAttached) {
  struct Case {
    std::string id;
    std::string fail_path;
    std::vector<std::string> calls;
    std::string message;
  } cases[] = {
      {"7", "", {"GET /v1/block/list", "POST /v1/block/detach", "POST /v1/block/delete"}, ""},
      {"8", "", {"GET /v1/block/list", "POST /v1/block/delete"}, ""},
      {"7",
       "/v1/block/detach",
       {"GET /v1/block/list", "POST /v1/block/detach"},
       "Error detaching block storage (7): refused"},
      {"8",
       "/v1/block/delete",
       {"GET /v1/block/list", "POST /v1/block/delete"},
       "Error deleting block storage (8): refused"},
      {"8", "/v1/block/list", {"GET /v1/block/list"}, "Error getting block storage: refused"},
  };
  for (const auto& c : cases) {
    Reset();
    if (!c.fail_path.empty()) server_->SetReply(c.fail_path, {400, "refused"});
    // The stored state names no attachment, so the detach for volume 7 can only come from what the
    // service lists.
    ResourceData d = Volume().Stored({}, c.id);
    EXPECT_EQ(Run(Volume().resource.Delete, d).message(), c.message) << c.id;
    EXPECT_EQ(Calls(), c.calls) << c.id << " " << c.fail_path;
    if (c.message.empty()) {
      // On success the last call is the delete, and its body must name the volume of this row and
      // nothing else.
      EXPECT_EQ(Body(c.calls.size() - 1), "SUBID=" + c.id);
    }
  }
}

}  // namespace
}  // namespace nimbo
