// The provider server driven as the host drives it: msgpack values in,
// msgpack values and diagnostics out.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fixtures.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/stop.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Drives a ProviderServer through the calls a host makes: configure, validate, plan, apply, read,
// import, upgrade and stop. Values go in through DV and come back through Dec, so the checks cross
// the msgpack codec as well. SampleProvider builds a provider whose callbacks forward to a
// Behaviour that the test fills in. The apply tests first get a planned state, then pass it on
// with the same prior state and configuration, and compare the recorded state with the prior, the
// plan and what the callback wrote.
DynamicValue DV(const Value& v) {
  return DynamicValue{EncodeMsgpack(v), ""};
}

// A decoding error fails the test but still returns a null of type t, so the caller can go on
// without reading a result that is not there.
Value Dec(const DynamicValue& dv, const Type& t) {
  auto v = DecodeMsgpack(dv.msgpack, t);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? *v : Value::Null(t);
}

// Used as the failure text of assertions, so that an unexpected diagnostic shows up in the test
// output with its detail.
std::string Summaries(const Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) out += d.summary + "|" + d.detail + "\n";
  return out;
}

// What the callbacks of the sample resource do, chosen per test.
struct Behaviour {
  // Only read may be left empty, which then counts as a read that succeeds and writes nothing. A
  // test that reaches create or update must set it, since calling an empty std::function throws.
  std::function<Error(ResourceData&)> create, update, read;
};

// The callbacks hold the shared pointer by value, which keeps the Behaviour alive as long as the
// provider or a copy of it. They look up its functions at call time.
Provider SampleProvider(std::shared_ptr<Behaviour> b) {
  Resource r;
  SchemaMap m = SampleSchema();
  // The implicit id is taken out because a resource author would not declare it. The framework
  // adds it back, and the server's type still matches SampleType.
  m.erase("id");
  r.Schema = m;
  r.Create = [b](ResourceData& d, const Meta&) { return b->create(d); };
  r.Update = [b](ResourceData& d, const Meta&) { return b->update(d); };
  r.Read = [b](ResourceData& d, const Meta&) { return b->read ? b->read(d) : Error(); };
  r.Delete = [](ResourceData&, const Meta&) { return Error(); };
  r.Importer = true;
  // A rename alters the status; the label changes on its own.
  r.UpdateEffects = {{{"name"}, {"status"}}};
  r.Drifting = {"label"};
  Provider p;
  p.ResourcesMap["t_sample"] = r;
  return p;
}

// The configuration is passed for both arguments after the prior state, so computed attributes
// missing from it reach the planner as nulls, and the planner has to fill them from the prior
// state or mark them unknown.
Value PlanFor(ProviderServer& s, const Value& prior, const Value& config) {
  auto resp = s.PlanResourceChange("t_sample", DV(prior), DV(config), DV(config), "");
  EXPECT_FALSE(HasError(resp.diagnostics)) << Summaries(resp.diagnostics);
  return Dec(resp.planned_state, SampleType());
}

// A stored object: "web" in region 1, labelled "l", status "up", zone "z".
Value Stored() {
  // Size and tags are not given and so are null, while Sample makes rule an empty set.
  return Sample({{"id", S("i-1")},
                 {"name", S("web")},
                 {"region", I(1)},
                 {"label", S("l")},
                 {"status", S("up")},
                 {"tier", S("basic")},
                 {"zone", S("z")}});
}

// Tier, status and zone are left out on purpose: the plan gives tier its default "basic", and
// leaves status and zone unknown for the apply to settle.
const Value kCreateConfig = Sample({{"name", S("web")}, {"region", I(1)}, {"label", S("mine")}});

TEST(ApplyTest, CreateFillsUnknownsFromWrittenValuesAndKeepsPlannedOnes) {
  auto b = std::make_shared<Behaviour>();
  b->create = [](ResourceData& d) {
    d.SetId("i-9");
    EXPECT_EQ(d.GetString("name"), "web");
    EXPECT_EQ(d.GetString("tier"), "basic");  // the planned default
    EXPECT_EQ(d.GetString("status"), "");     // unknown reads as zero
    EXPECT_FALSE(d.Set("status", "up"));
    EXPECT_FALSE(d.Set("label", "changed by the remote side"));  // planned known: the plan wins
    return Error();
  };
  auto s = NewProviderServer(SampleProvider(b));
  // A null prior state is what makes this change a create.
  const Value none = Value::Null(SampleType());
  Value planned = PlanFor(*s, none, kCreateConfig);
  auto resp = s->ApplyResourceChange("t_sample", DV(none), DV(planned), DV(kCreateConfig), "p");
  ASSERT_FALSE(HasError(resp.diagnostics)) << Summaries(resp.diagnostics);
  Value got = Dec(resp.new_state, SampleType());
  // The plan had unknowns, but a finished apply may leave none: each has become either a written
  // value or null.
  EXPECT_TRUE(got.IsWhollyKnown());
  EXPECT_EQ(got.Get("id").AsString(), "i-9");
  EXPECT_EQ(got.Get("status").AsString(), "up");
  EXPECT_EQ(got.Get("label").AsString(), "mine");
  EXPECT_TRUE(got.Get("zone").IsNull());  // unknown and never written
  // A block without entries is an empty set, not null, even though the callback never touched it.
  EXPECT_EQ(got.Get("rule").Length(), 0u);
  EXPECT_FALSE(got.Get("rule").IsNull());
  EXPECT_EQ(resp.private_data, "p");
}

TEST(ApplyTest, CreateFailure) {
  struct Case {
    std::string name;
    bool set_id;
  };
  // The callback fails in the same way in both cases, so the ID alone decides whether a half-made
  // object is recorded or forgotten.
  for (const Case& c : {Case{"with an ID the object is kept", true},
                        Case{"without an ID nothing is kept", false}}) {
    SCOPED_TRACE(c.name);
    auto b = std::make_shared<Behaviour>();
    b->create = [&](ResourceData& d) {
      if (c.set_id) d.SetId("i-1");
      EXPECT_FALSE(d.Set("status", "half"));
      EXPECT_FALSE(d.Set("label", "as it came out"));  // planned "mine": what happened wins
      return Error::New("Error creating sample: boom");
    };
    auto s = NewProviderServer(SampleProvider(b));
    const Value none = Value::Null(SampleType());
    Value planned = PlanFor(*s, none, kCreateConfig);
    auto resp = s->ApplyResourceChange("t_sample", DV(none), DV(planned), DV(kCreateConfig), "");
    ASSERT_EQ(resp.diagnostics.size(), 1u);
    EXPECT_EQ(resp.diagnostics[0].summary, "Error creating sample: boom");
    EXPECT_EQ(resp.diagnostics[0].severity, Diagnostic::Severity::kError);
    // With an ID, written values replace even known planned ones, so label is "as it came out" and
    // not "mine". On a successful create the plan would win instead.
    Value got = Dec(resp.new_state, SampleType());
    if (c.set_id) {
      ASSERT_FALSE(got.IsNull());
      EXPECT_TRUE(got.IsWhollyKnown());
      EXPECT_EQ(got.Get("id").AsString(), "i-1");
      EXPECT_EQ(got.Get("status").AsString(), "half");
      EXPECT_EQ(got.Get("label").AsString(), "as it came out");
      EXPECT_EQ(got.Get("name").AsString(), "web");  // not written: as planned
    } else {
      EXPECT_TRUE(got.IsNull());
    }
  }
}

// Name, size and label all change in the plan ("web" to "api", 10 to 20, "old" to "new"), so each
// value in the result shows whether it came from the prior state, the plan or the callback.
TEST(ApplyTest, FailedUpdateKeepsOnlyWhatWasApplied) {
  const Value prior = Sample({{"id", S("i-1")},
                              {"name", S("web")},
                              {"region", I(1)},
                              {"size", I(10)},
                              {"label", S("old")},
                              {"status", S("up")},
                              {"tier", S("basic")},
                              {"zone", S("z")}});
  const Value config =
      Sample({{"name", S("api")}, {"region", I(1)}, {"size", I(20)}, {"label", S("new")}});
  struct Case {
    std::string name;
    std::function<Error(ResourceData&)> update;
    std::string want_name, want_label, want_status;
    int64_t want_size;
  };
  std::vector<Case> cases = {
      {"partial mode: only the marked attribute takes its new value",
       [](ResourceData& d) {
         // From here only marked attributes count. Label is marked but not written, so it takes
         // its planned "new", while name and size go back to "web" and 10.
         d.Partial(true);
         d.SetPartial("label");
         EXPECT_FALSE(d.Set("status", "resizing"));  // not marked: dropped
         return Error::New("Error resizing: refused");
       },
       "web", "new", "up", 10},
      {"outside partial mode: written attributes take their values, the rest stays",
       [](ResourceData& d) {
         // Only status is written, so it is the only attribute that moves. The planned name, size
         // and label are not assumed to have been applied, because the update failed.
         EXPECT_FALSE(d.Set("status", "broken"));
         return Error::New("Error resizing: refused");
       },
       "web", "old", "broken", 10},
      {"partial mode: a marked attribute written on the way keeps what was written",
       [](ResourceData& d) {
         d.Partial(true);
         EXPECT_FALSE(d.Set("label", ""));  // e.g. detached, and the attach that follows failed
         // The mark lets the written "" through; without the write, label would take its planned
         // "new".
         d.SetPartial("label");
         return Error::New("Error attaching: refused");
       },
       "web", "", "up", 10},
      {"partial mode switched off again: the marks still count",
       [](ResourceData& d) {
         d.Partial(true);
         // The mark outlives Partial(false), so size is recorded as the planned 20 although it was
         // never written. Name is not marked and stays "web".
         d.SetPartial("size");
         d.Partial(false);
         return Error::New("Error reading: gone");
       },
       "web", "old", "up", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = std::make_shared<Behaviour>();
    b->update = c.update;
    auto s = NewProviderServer(SampleProvider(b));
    Value planned = PlanFor(*s, prior, config);
    auto resp = s->ApplyResourceChange("t_sample", DV(prior), DV(planned), DV(config), "");
    ASSERT_TRUE(HasError(resp.diagnostics));
    Value got = Dec(resp.new_state, SampleType());
    // A failed update must not leave unknowns behind either: status was unknown in the plan
    // because of the rename, and falls back to "up" unless the callback's write counts.
    ASSERT_TRUE(got.IsWhollyKnown());
    EXPECT_EQ(got.Get("id").AsString(), "i-1");
    EXPECT_EQ(got.Get("name").AsString(), c.want_name);
    EXPECT_EQ(got.Get("label").AsString(), c.want_label);
    EXPECT_EQ(got.Get("status").AsString(), c.want_status);
    EXPECT_EQ(*got.Get("size").AsNumber().AsInt64(), c.want_size);
  }
}

TEST(ApplyTest, SuccessfulUpdateKeepsPriorValuesOfUnwrittenUnknowns) {
  const Value prior = Stored();
  // Label and zone are absent here but are optional and computed, so leaving them out is no
  // request to clear them.
  const Value config = Sample({{"name", S("api")}, {"region", I(1)}});
  auto b = std::make_shared<Behaviour>();
  b->update = [](ResourceData& d) {
    EXPECT_TRUE(d.HasChange("name"));
    EXPECT_FALSE(d.HasChange("region"));
    auto [o, n] = d.GetChange("name");
    EXPECT_EQ(o.AsString(), "web");
    EXPECT_EQ(n.AsString(), "api");
    EXPECT_FALSE(d.Set("status", "updated"));
    return Error();
  };
  auto s = NewProviderServer(SampleProvider(b));
  Value planned = PlanFor(*s, prior, config);
  // The rename makes status unknown through UpdateEffects. Label is not among the effects of a
  // rename, so the plan carries the prior "l" over.
  EXPECT_TRUE(planned.Get("status").IsUnknown());
  EXPECT_EQ(planned.Get("label").AsString(), "l");
  auto resp = s->ApplyResourceChange("t_sample", DV(prior), DV(planned), DV(config), "");
  ASSERT_FALSE(HasError(resp.diagnostics)) << Summaries(resp.diagnostics);
  Value got = Dec(resp.new_state, SampleType());
  EXPECT_EQ(got.Get("status").AsString(), "updated");
  EXPECT_EQ(got.Get("label").AsString(), "l");
  EXPECT_EQ(got.Get("name").AsString(), "api");
}

// After an update, a known planned value read back differently: a
// configured or drifting attribute keeps the plan; an undeclared computed
// change is recorded as read, so the host reports it.
TEST(ApplyTest, UpdateReadBackAgainstKnownPlannedValues) {
  const Value prior = Stored();
  struct Case {
    std::string name;
    Value config;
    std::string label, status;  // recorded
  };
  // Neither configuration renames the object, so no declared effect touches status and the plan
  // keeps it known as "up". The callback then writes "down", which is recorded against the plan,
  // while the write to label is dropped in both cases.
  for (const auto& c : std::vector<Case>{
           {"drifting label keeps the plan", Sample({{"name", S("web")}, {"region", I(1)},
                                                      {"tier", S("gold")}}), "l", "down"},
           {"configured label keeps the plan", Sample({{"name", S("web")}, {"region", I(1)},
                                                        {"label", S("mine")}}), "mine", "down"},
       }) {
    SCOPED_TRACE(c.name);
    auto b = std::make_shared<Behaviour>();
    b->update = [](ResourceData& d) {
      EXPECT_FALSE(d.Set("label", "read back"));
      EXPECT_FALSE(d.Set("status", "down"));  // not declared for this change
      return Error();
    };
    auto s = NewProviderServer(SampleProvider(b));
    Value planned = PlanFor(*s, prior, c.config);
    // Guards the setup: if status were unknown here, recording "down" would prove nothing about
    // known planned values.
    EXPECT_EQ(planned.Get("status").AsString(), "up");
    auto resp = s->ApplyResourceChange("t_sample", DV(prior), DV(planned), DV(c.config), "");
    ASSERT_FALSE(HasError(resp.diagnostics)) << Summaries(resp.diagnostics);
    Value got = Dec(resp.new_state, SampleType());
    EXPECT_EQ(got.Get("label").AsString(), c.label);
    EXPECT_EQ(got.Get("status").AsString(), c.status);
  }
}

TEST(ReadTest, GoneObjectIsNullAndPrivateIsEchoed) {
  // Size, tags, status and label are null in this stored state, and the cases below depend on it:
  // they check what a zero value read over a null becomes.
  const Value stored = Sample({{"id", S("i-1")}, {"name", S("web")}, {"region", I(1)}});
  struct Case {
    std::string name;
    std::function<Error(ResourceData&)> read;
    std::function<void(const Value&)> check;
  };
  std::vector<Case> cases = {
      {"cleared ID",
       [](ResourceData& d) {
         // Clearing the ID is how a read reports that the object no longer exists; the whole state
         // then becomes null.
         d.SetId("");
         return Error();
       },
       [](const Value& v) { EXPECT_TRUE(v.IsNull()); }},
      {"zero read over null keeps null for optional attributes; real values replace",
       [](ResourceData& d) {
         // For an attribute that is only optional, null means "not configured". Recording 0 or an
         // empty map instead would show up as a change against a configuration that leaves it out.
         EXPECT_FALSE(d.Set("size", 0));
         EXPECT_FALSE(d.Set("tags", std::map<std::string, std::string>{}));
         EXPECT_FALSE(d.Set("status", "up"));
         return Error();
       },
       [](const Value& v) {
         EXPECT_TRUE(v.Get("size").IsNull());
         EXPECT_TRUE(v.Get("tags").IsNull());
         EXPECT_EQ(v.Get("status").AsString(), "up");
       }},
      {"zero read over null is recorded for computed attributes (as after an import)",
       [](ResourceData& d) {
         // Both attributes are computed, so the provider owns the value when none is configured,
         // and an empty string is a real answer to keep.
         EXPECT_FALSE(d.Set("status", ""));
         EXPECT_FALSE(d.Set("label", ""));
         return Error();
       },
       [](const Value& v) {
         EXPECT_EQ(v.Get("status"), S(""));
         EXPECT_EQ(v.Get("label"), S(""));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = std::make_shared<Behaviour>();
    b->read = c.read;
    auto s = NewProviderServer(SampleProvider(b));
    auto resp = s->ReadResource("t_sample", DV(stored), "private-bytes");
    ASSERT_FALSE(HasError(resp.diagnostics));
    // The private bytes come back as they were sent, even when the object turned out to be gone.
    EXPECT_EQ(resp.private_data, "private-bytes");
    c.check(Dec(resp.new_state, SampleType()));
  }
}

// The first read after an import starts from nulls: a required attribute
// read back as its zero value is recorded (the configuration sets it).
TEST(ReadTest, ZeroOfARequiredAttributeAfterAnImportIsRecorded) {
  auto b = std::make_shared<Behaviour>();
  b->read = [](ResourceData& d) {
    EXPECT_FALSE(d.Set("name", ""));
    EXPECT_FALSE(d.Set("size", 0));
    return Error();
  };
  auto s = NewProviderServer(SampleProvider(b));
  // Everything but the ID is null, as it is after ImportResourceState. Size is read as zero too
  // but is only optional, so it stays null where name becomes "".
  auto resp = s->ReadResource("t_sample", DV(Sample({{"id", S("i-1")}})), "");
  ASSERT_FALSE(HasError(resp.diagnostics));
  const Value got = Dec(resp.new_state, SampleType());
  EXPECT_EQ(got.Get("name"), S(""));
  EXPECT_TRUE(got.Get("size").IsNull());
}

TEST(ImportTest, OnlyTheIdIsSetAndBlocksAreEmpty) {
  // The Behaviour is left empty: the import itself needs no create, update or read function, and
  // the other attributes stay null until a later read.
  auto s = NewProviderServer(SampleProvider(std::make_shared<Behaviour>()));
  auto resp = s->ImportResourceState("t_sample", "i-7");
  ASSERT_EQ(resp.imported_resources.size(), 1u);
  EXPECT_EQ(resp.imported_resources[0].type_name, "t_sample");
  Value v = Dec(resp.imported_resources[0].state, SampleType());
  EXPECT_EQ(v.Get("id").AsString(), "i-7");
  EXPECT_TRUE(v.Get("name").IsNull());
  EXPECT_FALSE(v.Get("rule").IsNull());
  EXPECT_EQ(v.Get("rule").Length(), 0u);
}

TEST(UpgradeTest, StoredState) {
  std::vector<std::string> logged;
  // The sink writes into a local vector, so the old sink has to be put back before the test
  // returns; otherwise later log lines would go to a vector that is gone.
  auto old_sink = SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  auto s = NewProviderServer(SampleProvider(std::make_shared<Behaviour>()));
  struct Case {
    std::string name;
    int64_t version;
    std::string json;
    bool ok;
  };
  // The sample resource sets no SchemaVersion, so state of version 0 is current and version 1
  // counts as newer and is refused. Attributes the schema no longer has are dropped with a
  // warning, but broken JSON or a wrong type is an error.
  std::vector<Case> cases = {
      {"dropped attribute", 0, R"({"id":"i-1","name":"web","region":1,"gone":"x","rule":null})",
       true},
      {"nested dropped attribute", 0,
       R"({"id":"i-1","rule":[{"port":1,"proto":"tcp","rule_id":"r","old":1}]})", true},
      {"newer version", 1, R"({"id":"i-1"})", false},
      {"broken JSON", 0, R"({"id":)", false},
      {"wrong type", 0, R"({"id":"i-1","rule":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawState raw;
    raw.json = c.json;
    auto resp = s->UpgradeResourceState("t_sample", c.version, raw);
    EXPECT_EQ(HasError(resp.diagnostics), !c.ok) << Summaries(resp.diagnostics);
    if (!c.ok) continue;
    Value v = Dec(resp.upgraded_state, SampleType());
    EXPECT_TRUE(v.IsWhollyKnown());
    EXPECT_EQ(v.Get("id").AsString(), "i-1");
    // The first case stores "rule" as null, and the upgrade must turn that into an empty set.
    EXPECT_FALSE(v.Get("rule").IsNull());
  }
  SetLogSink(old_sink);
  // The cases run in order, so the first two lines belong to the two dropped attributes. The
  // second is named by its full path, with the index of the set element: "rule.0.old".
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("[WARN]", 0), 0u);
  EXPECT_NE(logged[0].find("gone"), std::string::npos);
  EXPECT_NE(logged[1].find("rule.0.old"), std::string::npos);
}

// The resource's own configuration checks run after the schema's, see
// known values only, and put their errors on the attribute they name.
TEST(ValidateTest, ResourceChecksRunOnKnownValues) {
  Provider p = SampleProvider(std::make_shared<Behaviour>());
  p.ResourcesMap["t_sample"].ValidateResource = [](const ResourceData& c) {
    std::vector<ConfigError> errors;
    // An unknown value cannot be compared yet, so the check returns early. The "unknown value
    // skipped" case needs this.
    if (!c.IsKnown("label")) return errors;
    if (c.GetString("label") == c.GetString("name")) {
      errors.push_back({"label", "label and name must differ"});
    }
    // An empty attribute name puts the error on the block as a whole, which the loop below sees as
    // an empty path.
    if (c.GetString("label") == "block") errors.push_back({"", "refused as a whole"});
    return errors;
  };
  auto s = NewProviderServer(p);
  struct Case {
    std::string name;
    Value config;
    std::vector<std::string> want;  // "summary@attribute"; "@attribute": any summary
  };
  // In the last case status is computed only and may not be configured. Label equals name there
  // too, yet just the schema error is expected, so the resource's check must not have added its
  // own.
  for (const auto& c : std::vector<Case>{
           {"fine", Sample({{"name", S("web")}, {"label", S("x")}}), {}},
           {"error on the attribute", Sample({{"name", S("web")}, {"label", S("web")}}),
            {"label and name must differ@label"}},
           {"error on the block", Sample({{"name", S("web")}, {"label", S("block")}}),
            {"refused as a whole@"}},
           {"unknown value skipped", Sample({{"name", S("web")}, {"label", U(Type::String())}}),
            {}},
           {"schema errors come alone",
            Sample({{"name", S("web")}, {"label", S("web")}, {"status", S("set")}}),
            {"@status"}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& d : s->ValidateResourceTypeConfig("t_sample", DV(c.config))) {
      const std::string where = "@" + (d.attribute.empty() ? "" : d.attribute[0].name);
      // The expected entry at the same position decides the form: for "@status" only the place is
      // compared, for "refused as a whole@" the summary too. The size test comes first, so surplus
      // diagnostics never index past the end of want.
      const bool any_summary = got.size() < c.want.size() && c.want[got.size()][0] == '@';
      got.push_back(any_summary ? where : d.summary + where);
    }
    EXPECT_EQ(got, c.want);
  }
}

// The host's Stop reaches a callback that is running, through its token.
TEST(StopTest, StopReachesRunningCallbacks) {
  auto b = std::make_shared<Behaviour>();
  std::atomic<bool> started{false};
  b->create = [&started](ResourceData& d) {
    d.SetId("i-1");
    // Set after SetId, so when the main thread sees it the callback is running and already has an
    // ID to keep.
    started = true;
    // A true result means the full time passed. The hour is far longer than any test should take,
    // so the test ends quickly only if Stop wakes the sleeper.
    if (SleepUnlessStopped(std::chrono::hours(1), d.StopToken())) return Error();
    return Interrupted("the test wait");
  };
  auto s = NewProviderServer(SampleProvider(b));
  const Value none = Value::Null(SampleType());
  Value planned = PlanFor(*s, none, kCreateConfig);
  ApplyResourceChangeResponse resp;
  // The apply blocks until its callback returns, so it needs a thread of its own. The response is
  // read only after the join, which makes the unlocked write to it visible here.
  std::thread apply([&] {
    resp = s->ApplyResourceChange("t_sample", DV(none), DV(planned), DV(kCreateConfig), "");
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s->Stop(), "");
  apply.join();
  ASSERT_TRUE(HasError(resp.diagnostics));
  EXPECT_EQ(resp.diagnostics[0].summary,
            "interrupted: the test wait was stopped because the host asked the provider to stop");
  // The object exists remotely: its ID is kept for the host to taint.
  EXPECT_EQ(Dec(resp.new_state, SampleType()).Get("id").AsString(), "i-1");
}

// After an import, a configured unread input is adopted in place: no
// replacement, no Update call for it alone, and the mark ends with the apply.
TEST(ImportTest, UnreadInputsAreAdoptedUntilTheFirstApply) {
  auto b = std::make_shared<Behaviour>();
  int updates = 0;
  b->update = [&updates](ResourceData& d) {
    ++updates;
    // The adoption is hidden from Update: zone goes from null to "z2" in the plan, but the
    // callback must not try to apply it.
    EXPECT_FALSE(d.HasChange("zone"));
    EXPECT_TRUE(d.HasChange("name"));
    return Error();
  };
  Provider p = SampleProvider(b);
  p.ResourcesMap["t_sample"].UnreadInputs = {"zone"};
  auto s = NewProviderServer(p);
  // The import leaves its mark in the private data. The host hands this back with each later call,
  // and the server treats zone as adoptable only while the mark is there.
  const std::string marked = s->ImportResourceState("t_sample", "i-1").imported_resources[0]
                                 .private_data;
  ASSERT_FALSE(marked.empty());
  // What the read after the import stored: everything but the zone.
  const Value imported = Sample({{"id", S("i-1")}, {"name", S("web")}, {"region", I(1)},
                                 {"label", S("l")}, {"status", S("up")}, {"tier", S("basic")}});
  struct Case {
    std::string name;
    std::string prior_private;
    Value config;
    std::vector<std::string> replace;
    // The value -1 says that the case ends with the plan, because a replacement is not applied
    // here.
    int updates;  // Update calls of the apply
  };
  for (const auto& c : std::vector<Case>{
           {"adopted alone", marked, Sample({{"name", S("web")}, {"region", I(1)},
                                             {"zone", S("z2")}}), {}, 0},
           {"adopted with another change", marked,
            Sample({{"name", S("api")}, {"region", I(1)}, {"zone", S("z2")}}), {}, 1},
           {"not imported: the change replaces", "",
            Sample({{"name", S("web")}, {"region", I(1)}, {"zone", S("z2")}}), {"zone"}, -1},
       }) {
    SCOPED_TRACE(c.name);
    updates = 0;
    auto plan = s->PlanResourceChange("t_sample", DV(imported), DV(c.config), DV(c.config),
                                      c.prior_private);
    ASSERT_FALSE(HasError(plan.diagnostics)) << Summaries(plan.diagnostics);
    std::vector<std::string> replace;
    // The first step of a path is the attribute's name.
    for (const auto& path : plan.requires_replace) replace.push_back(path[0].name);
    EXPECT_EQ(replace, c.replace);
    if (c.updates < 0) continue;
    const Value planned = Dec(plan.planned_state, SampleType());
    EXPECT_EQ(planned.Get("zone").AsString(), "z2");
    // The plan has to pass the mark on, since the apply learns only from it that zone is being
    // adopted.
    EXPECT_EQ(plan.planned_private, marked);
    auto applied = s->ApplyResourceChange("t_sample", DV(imported), plan.planned_state,
                                          DV(c.config), plan.planned_private);
    ASSERT_FALSE(HasError(applied.diagnostics)) << Summaries(applied.diagnostics);
    // Zone alone gives 0 calls, and "z2" is still recorded. With the rename there is 1 call, made
    // for name.
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(Dec(applied.new_state, SampleType()).Get("zone").AsString(), "z2");
    // With the mark gone, a later change of zone is an ordinary one and forces replacement again.
    EXPECT_EQ(applied.private_data, "");
  }
}

// After an import, a configured input that the resource finds equivalent to
// the one read is adopted as written; one that is not equivalent is a change
// (here a replacement), as without the import.
TEST(ImportTest, EquivalentInputsAreAdoptedAsWritten) {
  auto b = std::make_shared<Behaviour>();
  int updates = 0;
  b->update = [&updates](ResourceData&) {
    ++updates;
    return Error();
  };
  Provider p = SampleProvider(b);
  // Works on copies, so lowering the letters leaves the compared values alone. The cast to
  // unsigned char is needed because tolower is undefined for negative char values.
  auto same_letters = [](const Value& read, const Value& configured) {
    std::string a = read.AsString(), c = configured.AsString();
    for (auto* s : {&a, &c}) {
      for (char& ch : *s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return a == c;
  };
  p.ResourcesMap["t_sample"].ImportEquivalents = {{"zone", same_letters}};
  auto s = NewProviderServer(p);
  const std::string marked = s->ImportResourceState("t_sample", "i-1").imported_resources[0]
                                 .private_data;
  ASSERT_FALSE(marked.empty());
  const Value imported =
      Sample({{"id", S("i-1")}, {"name", S("web")}, {"region", I(1)}, {"zone", S("Z1")},
              {"label", S("l")}, {"status", S("up")}, {"tier", S("basic")}});
  // The read stored "Z1". "z1" differs from it only in case and is adopted; "z9" is a real change,
  // and zone forces replacement.
  for (const auto& [zone, replaced] : {std::pair{"z1", false}, std::pair{"z9", true}}) {
    SCOPED_TRACE(zone);
    const Value config = Sample({{"name", S("web")}, {"region", I(1)}, {"zone", S(zone)}});
    auto plan = s->PlanResourceChange("t_sample", DV(imported), DV(config), DV(config), marked);
    ASSERT_FALSE(HasError(plan.diagnostics)) << Summaries(plan.diagnostics);
    EXPECT_EQ(!plan.requires_replace.empty(), replaced);
    if (replaced) continue;
    updates = 0;
    auto applied = s->ApplyResourceChange("t_sample", DV(imported), plan.planned_state,
                                          DV(config), plan.planned_private);
    ASSERT_FALSE(HasError(applied.diagnostics)) << Summaries(applied.diagnostics);
    EXPECT_EQ(updates, 0);
    // The configured spelling is recorded, not the "Z1" that was read; otherwise the next plan
    // would find a difference again.
    EXPECT_EQ(Dec(applied.new_state, SampleType()).Get("zone").AsString(), "z1");
  }
}

TEST(BadInputTest, ClearErrorsNeverCrashes) {
  auto s = NewProviderServer(SampleProvider(std::make_shared<Behaviour>()));
  const DynamicValue junk{"\xc1\xff\x00", ""};
  // Well-formed msgpack, but a string where an object is expected, so this gets past the parsing
  // and tests the check against the type.
  const DynamicValue wrong = DV(Value::String("not an object"));
  EXPECT_TRUE(HasError(s->ValidateResourceTypeConfig("t_sample", junk)));
  EXPECT_TRUE(HasError(s->ValidateResourceTypeConfig("t_nope", DV(kCreateConfig))));
  EXPECT_TRUE(HasError(s->PlanResourceChange("t_sample", junk, junk, junk, "").diagnostics));
  EXPECT_TRUE(HasError(s->PlanResourceChange("t_sample", wrong, wrong, wrong, "").diagnostics));
  EXPECT_TRUE(HasError(s->ApplyResourceChange("t_sample", junk, junk, junk, "").diagnostics));
  EXPECT_TRUE(HasError(s->ReadResource("t_sample", junk, "").diagnostics));
  // "t_sample" exists only as a resource; data sources are looked up in a map of their own.
  EXPECT_TRUE(HasError(s->ReadDataSource("t_sample", DV(kCreateConfig)).diagnostics));
  EXPECT_TRUE(HasError(s->ImportResourceState("t_nope", "x").diagnostics));
  EXPECT_TRUE(HasError(s->Configure("1.11.0", junk)));
  // The server must still answer normally after all the refused calls.
  EXPECT_EQ(s->Stop(), "");
}

TEST(BadInputTest, ThrowingCallbackBecomesAnError) {
  auto b = std::make_shared<Behaviour>();
  // The return type is spelled out because the body only throws: it would be deduced as void,
  // which does not fit a function returning Error.
  b->create = [](ResourceData&) -> Error { throw std::runtime_error("oops"); };
  auto s = NewProviderServer(SampleProvider(b));
  const Value none = Value::Null(SampleType());
  Value planned = PlanFor(*s, none, kCreateConfig);
  auto resp = s->ApplyResourceChange("t_sample", DV(none), DV(planned), DV(kCreateConfig), "");
  ASSERT_TRUE(HasError(resp.diagnostics));
  // The exception must not escape the server call; its text ends up in the summary.
  EXPECT_NE(resp.diagnostics[0].summary.find("oops"), std::string::npos);
}

TEST(PlanServerTest, DestroyAndNoOp) {
  auto s = NewProviderServer(SampleProvider(std::make_shared<Behaviour>()));
  const Value stored = Stored();
  const Value none = Value::Null(SampleType());
  // A null configuration asks for a destroy. The planned state is null as well, and the private
  // data is kept for the apply.
  auto destroy = s->PlanResourceChange("t_sample", DV(stored), DV(none), DV(none), "priv");
  EXPECT_TRUE(Dec(destroy.planned_state, SampleType()).IsNull());
  EXPECT_EQ(destroy.planned_private, "priv");
  EXPECT_FALSE(destroy.legacy_type_system);

  // Agrees with the stored object: name and region are equal, the default of tier is the stored
  // "basic", and label, status and zone are computed and so keep their values.
  const Value config = Sample({{"name", S("web")}, {"region", I(1)}});
  const DynamicValue prior = DV(stored);
  auto noop = s->PlanResourceChange("t_sample", prior, DV(config), DV(config), "priv");
  EXPECT_EQ(noop.planned_state.msgpack, prior.msgpack);  // byte for byte
  EXPECT_TRUE(noop.requires_replace.empty());
}

// Provider configuration and the shared value.
TEST(ConfigureTest, DefaultsRequiredAndMeta) {
  Provider p;
  // The default function succeeds but has no value to offer, so the attribute stays required and
  // the first Configure below must fail.
  p.Schema["api_key"] = Schema{
      .Type = ValueType::kString,
      .Required = true,
      .Sensitive = true,
      .DefaultFunc = []() -> Result<std::optional<Value>> { return std::optional<Value>(); }};
  p.Schema["rate"] = Schema{.Type = ValueType::kInt, .Optional = true, .Default = Value::Int(600)};
  std::string seen_key;
  int64_t seen_rate = 0;
  p.ConfigureFunc = [&](ResourceData& d) -> Result<Meta> {
    seen_key = d.GetString("api_key");
    seen_rate = d.GetInt("rate");
    return Meta::Of(std::make_shared<std::string>("client"));
  };
  // Atomic because Read runs on several threads at once further down.
  std::atomic<int> seen_meta{0};
  Resource ds;
  ds.Schema["out"] = Schema{.Type = ValueType::kString, .Computed = true};
  ds.Schema["in"] = Schema{.Type = ValueType::kString, .Optional = true};
  ds.Read = [&](ResourceData& d, const Meta& m) {
    // Counts only calls that got the very value ConfigureFunc returned, so a total of 8 shows that
    // it reached each of the reads.
    if (auto held = m.As<std::string>(); held.ok() && **held == "client") ++seen_meta;
    d.SetId("ds-1");
    EXPECT_FALSE(d.Set("out", "o-" + d.GetString("in")));
    return Error();
  };
  p.DataSourcesMap["t_ds"] = ds;
  auto s = NewProviderServer(p);
  const Type pt = Type::Object({{"api_key", Type::String()}, {"rate", Type::Number()}});

  auto missing = s->Configure("1.11.0", DV(Value::Object(pt, {})));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].summary, "Missing required argument");
  ASSERT_EQ(missing[0].attribute.size(), 1u);
  EXPECT_EQ(missing[0].attribute[0].name, "api_key");

  // The same server is configured again: the failed first attempt must not keep this one from
  // working. Rate is left out and arrives as its default, 600.
  auto ok = s->Configure("1.11.0", DV(Value::Object(pt, {{"api_key", S("k")}})));
  ASSERT_TRUE(ok.empty()) << Summaries(ok);
  EXPECT_EQ(seen_key, "k");
  EXPECT_EQ(seen_rate, 600);

  const Type dt =
      Type::Object({{"id", Type::String()}, {"in", Type::String()}, {"out", Type::String()}});
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<Value> results;
  for (int i = 0; i < 8; ++i) {
    // The loop variable is captured by value, as it changes while the threads run; the rest is
    // shared by reference and outlives them through the joins below.
    threads.emplace_back([&, i] {
      auto r = s->ReadDataSource("t_ds", DV(Value::Object(dt, {{"in", S(std::to_string(i))}})));
      std::lock_guard<std::mutex> lock(mu);
      results.push_back(Dec(r.state, dt));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen_meta.load(), 8);
  // Results are in the order the threads finished, so each is checked against its own input: "3"
  // must give "o-3". A mix-up between concurrent reads would break the pair.
  for (const auto& v : results) {
    EXPECT_EQ(v.Get("id").AsString(), "ds-1");
    EXPECT_EQ(v.Get("out").AsString(), "o-" + v.Get("in").AsString());
  }
}

TEST(CallbackErrorTest, DetailAndAttributeReachTheHostsDiagnostic) {
  Resource ds;
  ds.Schema["label"] = Schema{.Type = ValueType::kString, .Optional = true};
  // Fails whatever it is given, so the response depends on the error alone.
  ds.Read = [](ResourceData&, const Meta&) {
    return Error::InvalidInput("Error reading thing")
        .WithDetail("the label names no thing")
        .AtAttribute("label");
  };
  Provider p;
  p.DataSourcesMap["t_ds"] = ds;
  auto server = NewProviderServer(p);
  const Type t = Type::Object({{"id", Type::String()}, {"label", Type::String()}});
  auto resp = server->ReadDataSource(
      "t_ds", DynamicValue{EncodeMsgpack(Value::Object(t, {{"label", Value::String("x")}})), ""});
  // Exactly one diagnostic is wanted: detail and attribute belong to the error's own entry, not to
  // extra ones.
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  const Diagnostic& diag = resp.diagnostics[0];
  EXPECT_EQ(diag.summary, "Error reading thing");
  EXPECT_EQ(diag.detail, "the label names no thing");
  ASSERT_EQ(diag.attribute.size(), 1u);
  EXPECT_EQ(diag.attribute[0].kind, AttributePathStep::Kind::kAttributeName);
  EXPECT_EQ(diag.attribute[0].name, "label");
}

}  // namespace
}  // namespace tfsdk::schema
