// Write-only attributes through the provider server: the flag on the wire,
// the capability check at validation, and null in every planned and stored
// object whatever the callbacks write, while the callbacks still read the
// configured value.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"
#include "tfsdk/schema/plan.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/write_only.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// t_secret: name (required), secret (write-only), secret_version
// (optional), status (computed) and a list block `key` whose `token` is
// write-only.
SchemaMap KeySchema() {
  // Each element pairs a label that must survive with a token that must be nulled, so the tests
  // can tell clearing one attribute from dropping the whole element.
  SchemaMap m;
  m["label"] = Schema{.Type = ValueType::kString, .Required = true};
  m["token"] = Schema{.Type = ValueType::kString, .Optional = true, .WriteOnly = true};
  return m;
}

SchemaMap SecretSchema() {
  SchemaMap m;
  m["name"] = Schema{.Type = ValueType::kString, .Required = true};
  m["secret"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Sensitive = true, .WriteOnly = true};
  m["secret_version"] = Schema{.Type = ValueType::kInt, .Optional = true};
  m["status"] = Schema{.Type = ValueType::kString, .Computed = true};
  // Only the schema of this Resource is filled in. Using it as Elem makes `key` a nested block,
  // which the lowering test then finds under block_types and not among the attributes.
  Resource key;
  key.Schema = KeySchema();
  m["key"] = Schema{.Type = ValueType::kList, .Optional = true, .Elem = ElemResource(key)};
  return m;
}

Type SecretType() {
  // The implicit id belongs to the type because stored objects carry it: SetId fills it in and
  // kStored expects "s-1" there. Dec decodes with this same type.
  return ObjectType(WithImplicitId(SecretSchema()));
}
Type KeyType() {
  return ObjectType(KeySchema());
}

// The label is always a known string, while the token is passed as a Value so that a case can make
// it null.
Value Key(const std::string& label, Value token) {
  return Value::Object(KeyType(), {{"label", S(label)}, {"token", std::move(token)}});
}

Value Secret(std::map<std::string, Value> attrs) {
  // A block list with no blocks is an empty list and not null, so cases that do not mention `key`
  // get one here.
  if (!attrs.count("key")) attrs["key"] = Value::List(KeyType(), {});
  return Value::Object(SecretType(), std::move(attrs));
}

DynamicValue DV(const Value& v) {
  // Only the msgpack form is filled in; the JSON form stays empty.
  return DynamicValue{EncodeMsgpack(v), ""};
}

Value Dec(const DynamicValue& dv) {
  auto v = DecodeMsgpack(dv.msgpack, SecretType());
  // A failed decode is recorded here, and a null object is returned so that the missing value is
  // not dereferenced. The caller then carries on with its own checks.
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? *v : Value::Null(SecretType());
}

std::string Summaries(const Diagnostics& diags) {
  std::string out;
  // Gives one "summary|detail" line for each diagnostic. The tests print it when an expectation
  // fails and compare nothing with it.
  for (const auto& d : diags) out += d.summary + "|" + d.detail + "\n";
  return out;
}

// What the callbacks saw of the secret: (planned or stored, configured).
struct Seen {
  std::string current, configured;
  int calls = 0;
};

// Callbacks that record what they read and try to store the secret.
Provider SecretProvider(std::shared_ptr<Seen> seen, bool fail_update = false) {
  Resource r;
  r.Schema = SecretSchema();
  // The lambda holds its own reference to `seen`, so the record lives as long as the callbacks do,
  // and the test can read it after the server has run them.
  auto leak = [seen](ResourceData& d) {
    ++seen->calls;
    seen->current = d.GetString("secret");
    Value configured = d.GetConfig("secret");
    // The null check comes before AsString, and the marker keeps an unset secret apart from an
    // empty one.
    seen->configured = configured.IsNull() ? "<null>" : configured.AsString();
    // A false Error means success: writing the secret is accepted here and the value has to be
    // dropped later, before the response. The write to status is an ordinary one and must be kept.
    EXPECT_FALSE(d.Set("secret", "leaked"));
    EXPECT_FALSE(d.Set("status", "up"));
  };
  r.Create = [leak](ResourceData& d, const Meta&) {
    leak(d);
    // The same id as in kStored, so the update cases start from what this callback would have
    // created.
    d.SetId("s-1");
    return Error();
  };
  r.Update = [leak, fail_update](ResourceData& d, const Meta&) {
    leak(d);
    // The error comes after the writes in leak, so a failed update also leaves a written secret
    // behind that must not reach the returned state.
    return fail_update ? Error::New("boom") : Error();
  };
  r.Read = [](ResourceData& d, const Meta&) {
    // Read writes the secret as well, so ReadResource has to clear what the callback sets, not
    // just what the stored object held.
    EXPECT_FALSE(d.Set("secret", "read back"));
    return Error();
  };
  r.Delete = [](ResourceData&, const Meta&) { return Error(); };
  r.Importer = true;
  Provider p;
  p.ResourcesMap["t_secret"] = r;
  return p;
}

// Sets both write-only attributes, the one at the top and the one inside the block. The computed
// id and status are null, since a configuration cannot give them.
const Value kConfig = Secret({{"name", S("a")},
                              {"secret", S("hunter22")},
                              {"secret_version", I(1)},
                              {"id", NullS()},
                              {"status", NullS()},
                              {"key", Value::List(KeyType(), {Key("k", S("tok"))})}});

// The object as stored after the create below.
const Value kStored = Secret({{"name", S("a")},
                              {"secret", NullS()},
                              {"secret_version", I(1)},
                              {"id", S("s-1")},
                              {"status", S("up")},
                              {"key", Value::List(KeyType(), {Key("k", NullS())})}});

void ExpectNoSecret(const Value& v) {
  // The loop below passes on an empty list, so a test that needs the block to survive checks its
  // length separately.
  EXPECT_TRUE(v.Get("secret").IsNull());
  for (const Value& key : v.Get("key").Elements()) EXPECT_TRUE(key.Get("token").IsNull());
}

TEST(WriteOnlyTest, TheFlagIsLoweredForAttributesAndInsideBlocks) {
  Resource r;
  r.Schema = SecretSchema();
  WireSchema w = LowerResource(r);
  std::map<std::string, bool> flags;
  for (const auto& a : w.block.attributes) flags[a.name] = a.write_only;
  EXPECT_TRUE(flags["secret"]);
  EXPECT_FALSE(flags["secret_version"]);
  EXPECT_FALSE(flags["name"]);
  // The next line indexes the first block type, so this check must end the test if there is none.
  ASSERT_EQ(w.block.block_types.size(), 1u);
  for (const auto& a : w.block.block_types[0].block.attributes) {
    // Holds in both directions: token must carry the flag and label must not.
    EXPECT_EQ(a.write_only, a.name == "token") << a.name;
  }
}

TEST(WriteOnlyTest, ValidationRefusesAConfiguredValueUnlessTheHostAllowsIt) {
  auto s = NewProviderServer(SecretProvider(std::make_shared<Seen>()));
  const ClientCapabilities allowed{.write_only_attributes_allowed = true};
  struct Case {
    std::string name;
    Value config;
    std::vector<std::string> refused;  // dotted paths refused without the capability
  };
  const Value unset = Secret({{"name", S("a")}, {"secret_version", I(1)}});
  const Value unknown = Secret({{"name", S("a")}, {"secret", U(Type::String())}});
  const Value nested = Secret(
      {{"name", S("a")}, {"key", Value::List(KeyType(), {Key("k", NullS()), Key("m", S("tok"))})}});
  // The refused paths are compared in order, and the one inside the block comes before the
  // top-level one. In the nested case the first element's token is null, so only "key.1.token" is
  // expected.
  for (const Case& c :
       {Case{"both set", kConfig, {"key.0.token", "secret"}}, Case{"none set", unset, {}},
        Case{"an unknown value is a value", unknown, {"secret"}},
        Case{"a nested one is found by its index", nested, {"key.1.token"}}}) {
    SCOPED_TRACE(c.name);
    // With the capability, even a configuration that sets both attributes gives no error.
    EXPECT_FALSE(HasError(s->ValidateResourceTypeConfig("t_secret", DV(c.config), allowed)));
    // Leaving out the last argument means the capability is off.
    const Diagnostics diags = s->ValidateResourceTypeConfig("t_secret", DV(c.config));
    std::vector<std::string> refused;
    for (const Diagnostic& d : diags) {
      EXPECT_EQ(d.severity, Diagnostic::Severity::kError);
      EXPECT_EQ(d.summary, "Write-only argument not supported by this Terraform release");
      EXPECT_NE(d.detail.find("1.11 or later"), std::string::npos) << d.detail;
      std::string path;
      for (const auto& step : d.attribute) {
        if (!path.empty()) path += ".";
        // List steps carry an index and no name. The steps key, 0 and token therefore become
        // "key.0.token".
        path += step.kind == AttributePathStep::Kind::kElementKeyInt ? std::to_string(step.index)
                                                                     : step.name;
      }
      refused.push_back(path);
    }
    EXPECT_EQ(refused, c.refused) << Summaries(diags);
  }
}

TEST(WriteOnlyTest, PlansHoldNullAndAWriteOnlyChangeAlonePlansNothing) {
  auto s = NewProviderServer(SecretProvider(std::make_shared<Seen>()));
  // A null prior object is what makes the plan a create.
  const Value none = Value::Null(SecretType());
  // The configuration is passed for both objects, so the proposed one still holds the secret and
  // planning itself has to null it.
  auto create = s->PlanResourceChange("t_secret", DV(none), DV(kConfig), DV(kConfig), "");
  ASSERT_FALSE(HasError(create.diagnostics)) << Summaries(create.diagnostics);
  const Value planned = Dec(create.planned_state);
  ExpectNoSecret(planned);
  EXPECT_EQ(planned.Get("name").AsString(), "a");
  // Nothing is stored yet for this computed attribute, so its value is known only after the apply.
  EXPECT_TRUE(planned.Get("status").IsUnknown());

  // Another secret alone: the stored object is the plan (no change).
  const Value other = WithAttribute(kConfig, "secret", S("another"));
  auto same = s->PlanResourceChange("t_secret", DV(kStored), DV(other), DV(other), "");
  ASSERT_FALSE(HasError(same.diagnostics)) << Summaries(same.diagnostics);
  // `other` has null for id and status, so equality with kStored also shows that the computed
  // values are carried over from the prior object.
  EXPECT_EQ(Dec(same.planned_state), kStored);
  EXPECT_TRUE(same.requires_replace.empty());

  // A new version plans an update, still without the secret.
  const Value bumped = WithAttribute(other, "secret_version", I(2));
  auto update = s->PlanResourceChange("t_secret", DV(kStored), DV(bumped), DV(bumped), "");
  ASSERT_FALSE(HasError(update.diagnostics)) << Summaries(update.diagnostics);
  const Value up = Dec(update.planned_state);
  ExpectNoSecret(up);
  EXPECT_EQ(up.Get("secret_version").AsNumber(), Number::FromInt(2));
  // The stored status is kept in an update; it does not turn unknown as in the create plan.
  EXPECT_EQ(up.Get("status").AsString(), "up");
}

TEST(WriteOnlyTest, CallbacksReadTheConfigurationAndNothingTheyWriteIsStored) {
  struct Case {
    std::string name;
    bool create;
    bool fail;
  };
  for (const Case& c : {Case{"create", true, false}, Case{"update", false, false},
                        Case{"failed update", false, true}}) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    auto s = NewProviderServer(SecretProvider(seen, c.fail));
    const Value prior = c.create ? Value::Null(SecretType()) : kStored;
    // An update needs a change besides the secret, because the secret alone plans nothing. Raising
    // the version from 1 to 2 supplies it.
    const Value config = c.create ? kConfig : WithAttribute(kConfig, "secret_version", I(2));
    auto plan = s->PlanResourceChange("t_secret", DV(prior), DV(config), DV(config), "");
    ASSERT_FALSE(HasError(plan.diagnostics)) << Summaries(plan.diagnostics);
    // The planned bytes are handed on as they came. They hold no secret, so the configuration
    // passed beside them is the callback's only source for it.
    auto resp = s->ApplyResourceChange("t_secret", DV(prior), plan.planned_state, DV(config), "");
    EXPECT_EQ(HasError(resp.diagnostics), c.fail) << Summaries(resp.diagnostics);
    // One call in total, so planning must not run the callback.
    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(seen->current, "");  // the plan holds null
    EXPECT_EQ(seen->configured, "hunter22");
    const Value got = Dec(resp.new_state);
    // A null state would mean that the resource is gone, so even a failed update has to return an
    // object.
    ASSERT_FALSE(got.IsNull());
    ExpectNoSecret(got);
  }
}

TEST(WriteOnlyTest, ReadUpgradeAndImportNeverReturnAValue) {
  auto s = NewProviderServer(SecretProvider(std::make_shared<Seen>()));
  // A stored object that holds a value (written before the attribute was
  // write-only) loses it at the upgrade and at the read.
  const Value legacy = WithAttribute(kStored, "secret", S("old"));
  auto read = s->ReadResource("t_secret", DV(legacy), "");
  ASSERT_FALSE(HasError(read.diagnostics)) << Summaries(read.diagnostics);
  ExpectNoSecret(Dec(read.new_state));

  // The JSON holds a value for both write-only attributes and leaves out secret_version, so the
  // upgrade must cope with a missing attribute too.
  RawState raw;
  raw.json = R"({"id":"s-1","name":"a","secret":"old","status":"up",
                 "key":[{"label":"k","token":"tok"}]})";
  auto up = s->UpgradeResourceState("t_secret", 0, raw);
  ASSERT_FALSE(HasError(up.diagnostics)) << Summaries(up.diagnostics);
  const Value upgraded = Dec(up.upgraded_state);
  ExpectNoSecret(upgraded);
  // Shows that the block itself was kept and only its token cleared. Without this, an empty list
  // would pass the check above.
  EXPECT_EQ(upgraded.Get("key").Length(), 1u);

  auto imported = s->ImportResourceState("t_secret", "s-1");
  ASSERT_EQ(imported.imported_resources.size(), 1u);
  ExpectNoSecret(Dec(imported.imported_resources[0].state));
}

TEST(WriteOnlyTest, NullWriteOnlyLeavesOtherValuesAndNullObjectsAlone) {
  const SchemaMap schema = WithImplicitId(SecretSchema());
  EXPECT_EQ(NullWriteOnly(schema, kConfig).Get("name"), S("a"));
  EXPECT_EQ(NullWriteOnly(schema, kConfig).Get("key").Elements()[0].Get("label"), S("k"));
  // kStored already has nulls in both places, so clearing it again must change nothing.
  EXPECT_EQ(NullWriteOnly(schema, kStored), kStored);
  // A null or unknown object has no attributes to clear. It must come back as it is and not as an
  // object filled with nulls.
  EXPECT_TRUE(NullWriteOnly(schema, Value::Null(SecretType())).IsNull());
  EXPECT_TRUE(NullWriteOnly(schema, U(SecretType())).IsUnknown());
  const SchemaMap plain = SampleSchema();
  const Value sample = Value::Null(SampleType());
  EXPECT_EQ(NullWriteOnly(plain, sample), sample);
}

TEST(WriteOnlyTest, UpdateRulesRefuseAWriteOnlyAttributeThatCannotBePlannedNull) {
  struct Case {
    std::string name;
    Schema schema;
    bool refused;
  };
  // The accepted base case. Each refused schema adds a single property to it, so the refusal can
  // come only from that property.
  const Schema input{.Type = ValueType::kString, .Optional = true, .WriteOnly = true};
  Schema computed = input;
  computed.Computed = true;
  Schema defaulted = input;
  // A default would put a value into the plan where a write-only attribute has to be null.
  defaulted.Default = S("x");
  Schema replacing = input;
  replacing.ForceNew = true;
  Schema required{.Type = ValueType::kString, .Required = true, .WriteOnly = true};
  for (const Case& c : {Case{"optional", input, false}, Case{"required", required, false},
                        Case{"computed", computed, true}, Case{"default", defaulted, true},
                        Case{"forces replacement", replacing, true}}) {
    SCOPED_TRACE(c.name);
    Resource r;
    r.Schema = {{"secret", c.schema}};
    // An empty message means the schema is accepted, so a non-empty one is read as a refusal.
    EXPECT_EQ(!CheckUpdateRules(r).message().empty(), c.refused) << CheckUpdateRules(r).message();
  }
}

}  // namespace
}  // namespace tfsdk::schema
