// Planning outcomes for combinations of prior state and configuration.
#include "tfsdk/schema/plan.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/plan_diff.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Renders a value for a failure message. A value with any unknown part becomes a fixed text before
// the encoder is reached, and an encoding failure becomes its own message, so some text comes back
// either way.
std::string Show(const Value& v) {
  if (!v.IsWhollyKnown()) return "<value with unknowns>";
  auto j = EncodeJSON(v);
  return j.ok() ? *j : j.error().message();
}

// A null typed as the sample object, which stands for "nothing exists yet". Passing it as the
// prior value makes a plan a create.
const Value kNone = Value::Null(SampleType());

// One row of the table: prior and config go into PlanChange, want and replace are what must come
// out. Rows are initialized by position, so the order of the fields matters and a new field
// belongs at the end with a default.
struct PlanCase {
  std::string name;
  Value prior;
  Value config;
  // Compared as a whole object, so computed attributes have to be spelled out, as unknown or with
  // their prior value. Attributes left out, such as size and tags, are expected to be null.
  Value want;
  // Empty for a create, an update in place or no change.
  std::vector<std::string> replace;  // top-level attribute names
  bool want_prior_exactly = false;
};

// A stored object as a create with name "web", region 1 left it.
Value Stored(std::map<std::string, Value> over = {}) {
  // The tier equals the schema's default, so a config that leaves tier out causes no change. Size
  // and tags stay null, and Sample() adds an empty rule set.
  std::map<std::string, Value> a = {
      {"id", S("i-1")},    {"name", S("web")},   {"region", I(1)}, {"label", S("given")},
      {"status", S("up")}, {"tier", S("basic")}, {"zone", S("z1")}};
  // Assignment replaces a base value or adds a missing one: {"tier", "gold"} overwrites "basic",
  // while {"size", 3} adds an attribute the base lacks.
  for (auto& [k, v] : over) a[k] = v;
  return Sample(a);
}

// The table is shared by three tests, so a new row must hold for the exact outcome, for the check
// on known config values and for the host rules.
std::vector<PlanCase> Cases() {
  const Type str = Type::String();
  // Set elements are matched without regard to order. In the row with two rules the config lists
  // ports 443 and 80 with no proto or rule_id; the default fills in "tcp", then 443/tcp finds
  // "r-2" and 80/tcp finds "r-1", so the prior object stands. Port 22 in the last row has no match
  // and gets an unknown rule_id. In the replace rows the plan still carries the prior id "i-1";
  // the replacement shows only in the list of names.
  return {
      {"create: config values, default, unknown computed and id",
       kNone,
       Sample({{"name", S("web")}, {"region", I(1)}}),
       Sample({{"id", U(str)},
               {"name", S("web")},
               {"region", I(1)},
               {"label", U(str)},
               {"status", U(str)},
               {"tier", S("basic")},
               {"zone", U(str)}}),
       {}},
      {"create: optional+computed given in config keeps it; unknown config stays unknown",
       kNone,
       Sample({{"name", U(str)}, {"region", I(2)}, {"label", S("mine")}, {"tier", S("gold")}}),
       Sample({{"id", U(str)},
               {"name", U(str)},
               {"region", I(2)},
               {"label", S("mine")},
               {"status", U(str)},
               {"tier", S("gold")},
               {"zone", U(str)}}),
       {}},
      {"create: set block elements get defaults and unknown computed attributes",
       kNone,
       Sample({{"name", S("web")},
               {"region", I(1)},
               {"rule", Rules({Rule(I(80), NullS(), NullS())})}}),
       Sample({{"id", U(str)},
               {"name", S("web")},
               {"region", I(1)},
               {"label", U(str)},
               {"status", U(str)},
               {"tier", S("basic")},
               {"zone", U(str)},
               {"rule", Rules({Rule(I(80), S("tcp"), U(str))})}}),
       {}},
      {"no change: optional+computed null in config keeps the prior object",
       Stored(),
       Sample({{"name", S("web")}, {"region", I(1)}}),
       Stored(),
       {},
       true},
      {"no change: numbers equal in another form keep the prior form",
       Stored({{"size", Value::Num(*Number::FromText("3"))}}),
       Sample({{"name", S("web")}, {"region", I(1)}, {"size", I(3)}}),
       Stored({{"size", Value::Num(*Number::FromText("3"))}}),
       {},
       true},
      {"update in place: computed attributes left out of the config keep their prior values",
       Stored(),
       Sample({{"name", S("api")}, {"region", I(1)}}),
       Sample({{"id", S("i-1")},
               {"name", S("api")},
               {"region", I(1)},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z1")}}),
       {}},
      {"update: removing an attribute with a default plans the default",
       Stored({{"tier", S("gold")}}),
       Sample({{"name", S("web")}, {"region", I(1)}}),
       Sample({{"id", S("i-1")},
               {"name", S("web")},
               {"region", I(1)},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z1")}}),
       {}},
      {"replace: a changed replacing attribute",
       Stored(),
       Sample({{"name", S("web")}, {"region", I(2)}}),
       Sample({{"id", S("i-1")},
               {"name", S("web")},
               {"region", I(2)},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z1")}}),
       {"region"}},
      {"replace: an unknown value for a replacing attribute counts as a change",
       Stored(),
       Sample({{"name", S("web")}, {"region", U(Type::Number())}}),
       Sample({{"id", S("i-1")},
               {"name", S("web")},
               {"region", U(Type::Number())},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z1")}}),
       {"region"}},
      {"replace: configured optional+computed replacing attribute differs",
       Stored(),
       Sample({{"name", S("web")}, {"region", I(1)}, {"zone", S("z2")}}),
       Sample({{"id", S("i-1")},
               {"name", S("web")},
               {"region", I(1)},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z2")}}),
       {"zone"}},
      {"no change: set block element matched by its configured attributes keeps computed ones",
       Stored(
           {{"rule", Rules({Rule(I(80), S("tcp"), S("r-1")), Rule(I(443), S("tcp"), S("r-2"))})}}),
       Sample({{"name", S("web")},
               {"region", I(1)},
               {"rule", Rules({Rule(I(443), NullS(), NullS()), Rule(I(80), NullS(), NullS())})}}),
       Stored(
           {{"rule", Rules({Rule(I(80), S("tcp"), S("r-1")), Rule(I(443), S("tcp"), S("r-2"))})}}),
       {},
       true},
      {"update: a new set block element gets unknown computed attributes",
       Stored({{"rule", Rules({Rule(I(80), S("tcp"), S("r-1"))})}}),
       Sample({{"name", S("web")},
               {"region", I(1)},
               {"rule", Rules({Rule(I(80), NullS(), NullS()), Rule(I(22), NullS(), NullS())})}}),
       Sample({{"id", S("i-1")},
               {"name", S("web")},
               {"region", I(1)},
               {"label", S("given")},
               {"status", S("up")},
               {"tier", S("basic")},
               {"zone", S("z1")},
               {"rule", Rules({Rule(I(80), S("tcp"), S("r-1")), Rule(I(22), S("tcp"), U(str))})}}),
       {}},
  };
}

TEST(PlanTest, Outcomes) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = PlanChange(SampleSchema(), c.prior, c.config);
    // The result is dereferenced below, so a failed plan has to stop here. This ends the whole
    // test, and later rows do not run.
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The comparison has to treat two unknowns of one type as equal, or no create row could pass.
    EXPECT_TRUE(got->planned == c.want)
        << "got " << Show(got->planned) << "\nwant " << Show(c.want);
    std::vector<std::string> replace;
    for (const auto& p : got->requires_replace) {
      // Each path must be a single step, a top-level attribute, before its first step is read as
      // the name.
      ASSERT_EQ(p.size(), 1u);
      replace.push_back(p[0].name);
    }
    // Compares order as well as content; the rows name at most one attribute each.
    EXPECT_EQ(replace, c.replace);
    // The host plans again during apply and compares: planning is stable.
    auto again = PlanChange(SampleSchema(), c.prior, c.config);
    EXPECT_TRUE(again->planned == got->planned);
  }
}

// A weaker property than the exact outcomes, checked attribute by attribute: what the user wrote
// and is known must show up in the plan, not be replaced by an unknown.
TEST(PlanTest, KnownConfigValuesAreNeverPlannedUnknown) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = PlanChange(SampleSchema(), c.prior, c.config);
    ASSERT_TRUE(got.ok());
    for (const auto& [name, v] : c.config.Attributes()) {
      // A null config value may be filled by a default, a prior value or an unknown, so it is left
      // out. So is rule, whose elements gain values: port 80 alone is planned as 80, "tcp" and an
      // unknown rule_id.
      if (v.IsWhollyKnown() && !v.IsNull() && name != "rule") {
        // The prior value is accepted too, because a number equal to the configured one keeps its
        // prior form.
        EXPECT_TRUE(got->planned.Get(name) == v || got->planned.Get(name) == c.prior.Get(name))
            << name;
      }
    }
  }
}

// The host's plan rules for one block: a planned value equals the config
// value, or the prior one when both are set, or is free when the attribute
// is computed and not configured; nested blocks are never unknown and keep
// the configured number of elements.
std::string PlanViolation(const SchemaMap& schema, const Value& prior, const Value& config,
                          const Value& planned) {
  // Walks the schema and returns the first violation found; an empty string means that there is
  // none.
  for (const auto& [name, s] : schema) {
    // On a create the prior object is null, so its attributes are not read and a default Value
    // takes their place.
    const Value c = config.Get(name), r = prior.IsNull() ? Value() : prior.Get(name),
                p = planned.Get(name);
    // Blocks are judged apart and then skipped, since defaults and computed attributes inside the
    // elements make the whole block differ from its config.
    if (IsBlock(s)) {
      // A block without elements must be an empty collection, not null, which is why Sample()
      // fills in an empty rule set.
      if (p.IsUnknown() || p.IsNull()) return name + ": block planned unknown or null";
      // Lengths are compared for list blocks only; rule is a set and passes by.
      if (s.Type == ValueType::kList && p.Length() != c.Length()) return name + ": count";
      for (const auto& e : p.Elements()) {
        // Only the element itself must be known. An attribute inside it, such as rule_id, may
        // still be unknown.
        if (e.IsUnknown()) return name + ": unknown element";
      }
      continue;
    }
    if (p == c) continue;
    // Keeping the prior value in place of the configured one needs both to be set. With a null
    // config the next check decides.
    if (!r.IsNull() && !c.IsNull() && p == r) continue;
    // Covers label kept as "given" when the config leaves it out, and tier planned as "basic" from
    // its default. An optional attribute that is configured gets no such freedom, even if it is
    // computed.
    if (WireComputed(s) && (c.IsNull() || !s.Optional)) continue;
    return name + ": planned value does not match config or prior";
  }
  return "";
}

TEST(PlanTest, EveryPlanSatisfiesTheHostRules) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = PlanChange(SampleSchema(), c.prior, c.config);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(PlanViolation(SampleSchema(), c.prior, c.config, got->planned), "");
  }
}

// The sample resource with declared update effects: a name change alters
// the status; a size change also the label, unless it is configured.
Resource WithEffects() {
  Resource r;
  r.Schema = SampleSchema();
  // Each entry pairs the attributes that trigger it with those it alters. One trigger is enough: a
  // change of size alone, with tags untouched, fires the second entry.
  r.UpdateEffects = {{{"name"}, {"status"}}, {{"size", "tags"}, {"status", "label"}}};
  return r;
}

// Every case plans from the same stored object and lists the attributes that end up unknown. The
// resource is passed as the last argument so that PlanChange can see its effects.
TEST(PlanTest, DeclaredUpdateEffectsPlanOnlyTheirAttributesUnknown) {
  const Type str = Type::String();
  const Resource r = WithEffects();
  struct Case {
    std::string name;
    Value config;
    // In the order in which the planned attributes are visited, so label comes before status
    // although the effect names status first.
    std::vector<std::string> unknown;
  };
  // In the last case size goes from null to 2, which would make both status and label unknown, but
  // label is set to "new" in the config and keeps that value.
  const std::vector<Case> cases = {
      {"no change: nothing unknown", Sample({{"name", S("web")}, {"region", I(1)}}), {}},
      {"a change of no declared attribute", Sample({{"name", S("web")}, {"region", I(1)},
                                                     {"tier", S("gold")}}), {}},
      {"name alters status", Sample({{"name", S("api")}, {"region", I(1)}}), {"status"}},
      {"a not yet known name counts as a change",
       Sample({{"name", U(str)}, {"region", I(1)}}), {"name", "status"}},
      {"size alters status and label", Sample({{"name", S("web")}, {"region", I(1)},
                                               {"size", I(2)}}), {"label", "status"}},
      {"a configured label stays as configured",
       Sample({{"name", S("web")}, {"region", I(1)}, {"size", I(2)}, {"label", S("new")}}),
       {"status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = PlanChange(r.Schema, Stored(), c.config, &r);
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::vector<std::string> unknown;
    for (const auto& [name, v] : got->planned.Attributes()) {
      if (!v.IsWhollyKnown()) unknown.push_back(name);
    }
    EXPECT_EQ(unknown, c.unknown);
    // Effects must stay within the host rules as well: an unknown status is allowed because status
    // is computed and not configured.
    EXPECT_EQ(PlanViolation(r.Schema, Stored(), c.config, got->planned), "");
  }
  // A create is not affected: every computed attribute is unknown anyway.
  auto created = PlanChange(r.Schema, kNone, Sample({{"name", S("web")}, {"region", I(1)}}), &r);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->planned.Get("label").IsUnknown());
}

TEST(PlanTest, CustomizeDiffMayPlanComputedAttributesUnknown) {
  Resource r;
  r.Schema = SampleSchema();
  std::vector<std::string> seen;
  // The hook writes to the list by reference, so the list must outlive every plan made with this
  // resource.
  r.CustomizeDiff = [&seen](PlanDiff& diff) -> Error {
    seen.push_back(diff.GetOld("name").AsString() + ">" + diff.Get("name").AsString());
    if (!diff.HasChange("name")) return {};
    // Refusals are recorded instead of returned, so the hook goes on and one plan shows both
    // messages. Name is refused because it is required, not computed.
    if (Error err = diff.SetNewComputed("name")) seen.push_back(err.message());
    // Refused in the first plan, where the config sets label to "set"; the later "fail" plan
    // leaves label out.
    if (Error err = diff.SetNewComputed("label")) seen.push_back(err.message());
    if (diff.Get("name").AsString() == "fail") return Error::New("refused by the rule");
    return diff.SetNewComputed("status");
  };
  auto got = PlanChange(r.Schema, Stored(), Sample({{"name", S("api")}, {"region", I(1)},
                                                     {"label", S("set")}}), &r);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->planned.Get("status").IsUnknown());
  // A refused request leaves the planned value as it was.
  EXPECT_EQ(got->planned.Get("label").AsString(), "set");
  // The exact list also shows that the hook ran once for this plan.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "web>api", "cannot plan \"name\" unknown: it is not a computed attribute",
                      "cannot plan \"label\" unknown: the configuration sets it"}));
  // Not called when nothing changes; its error fails the plan.
  seen.clear();
  ASSERT_TRUE(PlanChange(r.Schema, Stored(), Sample({{"name", S("web")}, {"region", I(1)}}), &r)
                  .ok());
  // The hook adds an entry before it does anything else, so an empty list proves that it was not
  // called.
  EXPECT_TRUE(seen.empty());
  auto failed = PlanChange(r.Schema, Stored(), Sample({{"name", S("fail")}, {"region", I(1)}}), &r);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "refused by the rule");
}

// Each failing row breaks a single rule and is otherwise valid, so the message can come from that
// rule alone. An empty text stands for no error.
TEST(PlanTest, UpdateRulesMustNameComputedAttributes) {
  struct Case {
    std::vector<UpdateEffect> effects;
    std::vector<std::string> drifting;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {{{{"name"}, {"status", "label"}}}, {"status"}, ""},
           {{{{"nope"}, {"status"}}}, {}, "changed attribute \"nope\" is not an attribute"},
           {{{{"name"}, {"size"}}}, {}, "altered attribute \"size\" is not computed"},
           {{}, {"name"}, "drifting attribute \"name\" is not computed"},
       }) {
    Resource r;
    r.Schema = SampleSchema();
    r.UpdateEffects = c.effects;
    r.Drifting = c.drifting;
    EXPECT_EQ(CheckUpdateRules(r).message(), c.want);
  }
}

// The config leaves x null, so the plan has to ask for the default, and the function's error must
// come back with its message unchanged.
TEST(PlanTest, FailingDefaultFuncIsAnError) {
  SchemaMap m;
  m["x"] = Schema{
      .Type = ValueType::kString,
      .Optional = true,
      .DefaultFunc = []() -> Result<std::optional<Value>> { return Error::New("no default"); }};
  // The id is added before the object types are derived, so that prior, config and schema agree on
  // the attributes.
  m = WithImplicitId(m);
  auto got = PlanChange(m, Value::Null(ObjectType(m)), Value::Object(ObjectType(m), {}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "no default");
}

}  // namespace
}  // namespace tfsdk::schema
