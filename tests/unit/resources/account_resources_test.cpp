// The nimbo_ssh_key, nimbo_startup_script and nimbo_user resources and
// their data sources against a local server: what each callback sends,
// what the reads write and when they drop the object, the failure
// messages, the plans (kept and declared values, the access-right rules)
// and the secrets kept out of messages.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_api.h"
#include "nimbo/config.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/data_sources.h"
#include "nimbo/resource_nimbo_ssh_key.h"
#include "nimbo/resource_nimbo_startup_script.h"
#include "nimbo/resource_nimbo_user.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/plan.h"
#include "tfsdk/schema/plan_diff.h"

namespace nimbo {
namespace {

using testing::FakeAPI;
using testing::Reply;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

using Attrs = std::map<std::string, Value>;

// A resource with its schema and object type, as the framework sees them.
struct Kind {
  // The schema passes through WithImplicitId, so `schema` can hold an attribute that
  // `resource.Schema` does not. Values and plans are built on `schema`; the table of attributes
  // further down is checked against `resource.Schema`.
  explicit Kind(tfsdk::schema::Resource r)
      : resource(std::move(r)),
        schema(tfsdk::schema::WithImplicitId(resource.Schema)),
        type(tfsdk::schema::ObjectType(schema)) {}

  Value Object(const Attrs& attrs) const { return Value::Object(type, attrs); }
  // What the host plans for a new object: the configuration, with every
  // computed attribute it leaves out unknown.
  Value Planned(const Attrs& config) const {
    // Configured values are copied first and win; the loop then fills the gaps. A script
    // configured with just a name and a text gains an unknown type, date_created and
    // date_modified, while an attribute that is not computed stays absent.
    Attrs planned = config;
    for (const auto& [name, s] : schema) {
      if (s.Computed && !planned.count(name)) planned[name] = Value::Unknown(AttrType(name));
    }
    return Object(planned);
  }
  Type AttrType(const std::string& name) const { return type.attributes().at(name); }

  // After the schema, ResourceData takes the prior state, the plan and the configuration, in that
  // order. The null state is what makes this a creation.
  ResourceData ForCreate(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Planned(config), Object(config));
  }
  // For reads and deletes: the stored values stand for the plan too, and the configuration is
  // null, so a callback finds nothing there. The ID is set apart from the attributes, which lets a
  // test pass an empty map and still name an object.
  ResourceData Stored(const Attrs& state, const std::string& id) const {
    ResourceData d(schema, Object(state), Object(state), Value::Null(type));
    d.SetId(id);
    return d;
  }
  // An update plan: the configuration, with the stored values of the
  // computed attributes it leaves out.
  ResourceData ForUpdate(const Attrs& state, const Attrs& config, const std::string& id) const {
    // The loop runs over the stored values, so a computed attribute missing from the state stays
    // missing here rather than becoming unknown. An optional attribute that is not computed is
    // dropped when the configuration leaves it out: a user's stored `acl` carries over, its stored
    // `api_enabled` does not. A stored name outside the schema makes at() throw.
    Attrs planned = config;
    for (const auto& [name, value] : state) {
      if (schema.at(name).Computed && !config.count(name)) planned[name] = value;
    }
    ResourceData d(schema, Object(state), Object(planned), Object(config));
    d.SetId(id);
    return d;
  }
  // A data source's read: the configuration is all it has.
  ResourceData ForLookup(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Object(config), Object(config));
  }

  // Members are initialized in this order, and the constructor relies on it: the schema is made
  // from the resource, and the type from the schema. Moving `type` or `schema` up would read a
  // member not yet built.
  tfsdk::schema::Resource resource;
  tfsdk::schema::SchemaMap schema;
  Type type;
};

// Built at the first call and kept until the process ends. Each call gives the same object, so the
// tables below can hold its address and one of them can use it as a map key.
const Kind& SSHKeyKind() {
  static const Kind* k = new Kind(resourceNimboSSHKey());
  return *k;
}
const Kind& ScriptKind() {
  static const Kind* k = new Kind(resourceNimboStartupScript());
  return *k;
}
const Kind& UserKind() {
  static const Kind* k = new Kind(resourceNimboUser());
  return *k;
}

// No items give an empty list with a string element type, not a null. The tests on `acl` depend on
// the difference: an empty list is a configured value, a missing one is not.
Value Strings(std::vector<std::string> items) {
  std::vector<Value> values;
  for (auto& s : items) values.push_back(Value::String(std::move(s)));
  return Value::List(Type::String(), std::move(values));
}
Value S(const char* s) {
  return Value::String(s);
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, X sensitive, W write-only, V validated.
TEST(AccountResourceSchemas, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  // `flags` is compared as one text, so its letters must stand in the order the loop below adds
  // them: R, O, C, N, X, W, V, with single spaces between.
  struct Row {
    const Kind* kind;
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {&SSHKeyKind(), "name", V::kString, "R"},
      {&SSHKeyKind(), "ssh_key", V::kString, "R"},
      {&SSHKeyKind(), "date_created", V::kString, "C"},
      {&ScriptKind(), "name", V::kString, "R"},
      {&ScriptKind(), "script", V::kString, "R"},
      {&ScriptKind(), "type", V::kString, "O C N"},
      {&ScriptKind(), "date_created", V::kString, "C"},
      {&ScriptKind(), "date_modified", V::kString, "C"},
      {&UserKind(), "name", V::kString, "R"},
      {&UserKind(), "email", V::kString, "R"},
      {&UserKind(), "password", V::kString, "O X"},
      {&UserKind(), "password_wo", V::kString, "O X W"},
      {&UserKind(), "password_wo_version", V::kInt, "O"},
      {&UserKind(), "api_enabled", V::kBool, "O"},
      {&UserKind(), "acl", V::kList, "O C"},
      {&UserKind(), "api_key", V::kString, "C X"},
  };
  // Counts the rows of each kind, to be compared with the size of its schema at the end. An
  // attribute added to a schema without a row here therefore fails the test.
  std::map<const Kind*, size_t> counts;
  for (const auto& row : rows) {
    ++counts[row.kind];
    // The resource's own schema, not the one extended by WithImplicitId, which could throw off the
    // count.
    const auto& schema = row.kind->resource.Schema;
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    std::string flags;
    // A flag that is off adds nothing. A script's `type` is optional, computed and forces
    // replacement, so it builds "O", then "O C", then "O C N".
    for (auto [on, letter] : {std::pair{s.Required, "R"},
                              {s.Optional, "O"},
                              {s.Computed, "C"},
                              {s.ForceNew, "N"},
                              {s.Sensitive, "X"},
                              {s.WriteOnly, "W"},
                              {bool(s.ValidateFunc), "V"}}) {
      if (on) flags += (flags.empty() ? "" : " ") + std::string(letter);
    }
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(flags, row.flags) << row.name;
  }
  for (const auto& [kind, count] : counts) {
    EXPECT_EQ(kind->resource.Schema.size(), count);
    EXPECT_TRUE(kind->resource.Importer);
  }
}

TEST(AccountResourceSchemas, UpdateRulesAreWellFormed) {
  // An empty message means the rules hold; comparing the text rather than a flag puts the broken
  // rule into the test's output.
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboSSHKey()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboStartupScript()).message(), "");
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboUser()).message(), "");
}

// No text is refused at validation: an empty text is sent at creation,
// where the service judges it (an update that empties one fails, below).
// The user's check only asks for one of its two passwords.
TEST(AccountResourceSchemas, EmptyTextsAreAcceptedAtValidation) {
  // The user is left out here because it does have a ValidateResource callback, which is run at
  // the end of this test.
  for (const Kind* kind : {&SSHKeyKind(), &ScriptKind()}) {
    EXPECT_FALSE(kind->resource.ValidateResource);
  }
  for (const Kind* kind : {&SSHKeyKind(), &ScriptKind(), &UserKind()}) {
    EXPECT_FALSE(kind->resource.CustomizeDiff);
    for (const auto& [name, s] : kind->resource.Schema) EXPECT_FALSE(s.ValidateFunc) << name;
  }
  // An empty password is a known text, not a null, so it counts as the one password that must be
  // set. Leaving the attribute out would break the rule.
  const Value empty = UserKind().Object({{"name", S("")}, {"email", S("")}, {"password", S("")}});
  const ResourceData config(UserKind().schema, Value::Null(UserKind().type), empty, empty);
  EXPECT_TRUE(UserKind().resource.ValidateResource(config).empty());
}

// Exactly one of the two passwords, judged where both are known.
TEST(AccountResourceSchemas, UserValidationWantsExactlyOnePassword) {
  // An unknown value may still turn out to be null, so validation cannot count it as set or as
  // unset. That is why `password` "a" beside an unknown `password_wo` passes here; the create and
  // update callbacks apply the rule again once the values are known.
  const Value unknown = Value::Unknown(Type::String());
  struct Case {
    std::string name;
    Attrs passwords;
    std::string attribute;  // of the error
    std::string message;    // "" : accepted
  } cases[] = {
      {"stored", {{"password", S("pw123456")}}, "", ""},
      {"write-only", {{"password_wo", S("pw123456")}, {"password_wo_version", Value::Int(1)}},
       "", ""},
      {"both", {{"password", S("a")}, {"password_wo", S("b")}}, "password_wo",
       "exactly one of `password` and `password_wo` must be set, not both: `password_wo` keeps "
       "the password out of state, `password` stores it"},
      {"neither", {{"password_wo_version", Value::Int(1)}}, "",
       "exactly one of `password` and `password_wo` must be set"},
      {"one not yet known", {{"password", unknown}}, "", ""},
      {"both, one not yet known", {{"password", S("a")}, {"password_wo", unknown}}, "", ""},
  };
  for (const auto& c : cases) {
    Attrs attrs = c.passwords;
    attrs["name"] = S("Ann");
    attrs["email"] = S("a@x");
    const Value v = UserKind().Object(attrs);
    const ResourceData config(UserKind().schema, Value::Null(UserKind().type), v, v);
    const auto errors = UserKind().resource.ValidateResource(config);
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name;
      continue;
    }
    // One mistake gives one error. With both passwords set it points at `password_wo`; with
    // neither there is no attribute to point at, so the name is empty.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].Attribute, c.attribute) << c.name;
    EXPECT_EQ(errors[0].Message, c.message) << c.name;
  }
}

TEST(AccountResourcePlans, UpdatesKeepWhatTheyCannotChange) {
  // A script's type left out keeps the service's choice; a new text plans
  // the modification date unknown and nothing else.
  const Kind& k = ScriptKind();
  // The stored values include what the service chose, `type` and the two dates. The configurations
  // below leave the dates out, and the first leaves out the type as well, so what the plan says of
  // them comes from the state and the update rules.
  const Attrs stored = {{"id", S("7")},          {"name", S("boot")},
                        {"script", S("echo a")}, {"type", S("boot")},
                        {"date_created", S("c")}, {"date_modified", S("m")}};
  auto plan = tfsdk::schema::PlanChange(
      k.schema, k.Object(stored), k.Object({{"name", S("boot")}, {"script", S("echo b")}}),
      &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_TRUE(plan->requires_replace.empty());
  // `type` is both optional and computed, so leaving it out means keeping it. If the plan turned
  // it null or unknown, an edit of the text alone could look like a change of type, which forces
  // replacement.
  EXPECT_EQ(plan->planned.Get("type"), S("boot"));
  EXPECT_EQ(plan->planned.Get("date_created"), S("c"));
  // The text goes from "echo a" to "echo b", so the service will set a new date and the stored "m"
  // cannot be promised.
  EXPECT_FALSE(plan->planned.Get("date_modified").IsKnown());

  // Another type replaces the script.
  plan = tfsdk::schema::PlanChange(
      k.schema, k.Object(stored),
      k.Object({{"name", S("boot")}, {"script", S("echo a")}, {"type", S("pxe")}}), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  // `type` goes from "boot" to "pxe" and is the one attribute here that forces replacement; name
  // and text are as stored.
  EXPECT_EQ(plan->requires_replace.size(), 1u);

  // A key's rename changes nothing else.
  const Kind& key = SSHKeyKind();
  plan = tfsdk::schema::PlanChange(
      key.schema,
      key.Object({{"id", S("k1")}, {"name", S("a")}, {"ssh_key", S("ssh-rsa A")},
                  {"date_created", S("c")}}),
      key.Object({{"name", S("b")}, {"ssh_key", S("ssh-rsa A")}}), &key.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  // The creation date stays known through a rename, so the plan shows the name as the change and
  // no "known after apply" beside it.
  EXPECT_EQ(plan->planned.Get("date_created"), S("c"));
}

TEST(AccountResourcePlans, UserRightsFollowTheConfiguration) {
  const Kind& k = UserKind();
  const Attrs base = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}};
  // Gives a copy of the base user with `extra` laid over it; a name in both takes the value from
  // `extra`. The base itself holds no `acl`, which is the left-out case.
  auto with = [&](Attrs extra) {
    Attrs a = base;
    for (auto& [n, v] : extra) a[n] = v;
    return a;
  };
  Attrs stored = with({{"id", S("u1")}, {"acl", Strings({"billing", "dns"})},
                       {"api_key", S("KEY")}});
  struct Case {
    std::string name;
    Attrs config;
    std::string error;  // "" : planned
    Value acl;          // the planned rights
  } cases[] = {
      {"left out: the listed rights are kept", base, "", Strings({"billing", "dns"})},
      {"configured: as configured", with({{"acl", Strings({"dns"})}}), "", Strings({"dns"})},
      // Planned: a replacement starts as this plan; the update refuses it.
      {"configured empty against held rights", with({{"acl", Strings({})}}), "", Strings({})},
  };
  for (const auto& c : cases) {
    auto plan = tfsdk::schema::PlanChange(k.schema, k.Object(stored), k.Object(c.config),
                                          &k.resource);
    if (!c.error.empty()) {
      EXPECT_EQ(plan.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
    EXPECT_EQ(plan->planned.Get("acl"), c.acl) << c.name;
    // The service's key does not depend on the configuration, so an update must plan the stored
    // one. An unknown key would ripple into whatever refers to it.
    EXPECT_EQ(plan->planned.Get("api_key"), S("KEY")) << c.name;
  }

  // An empty list is fine while the user holds no rights, and at creation.
  stored["acl"] = Strings({});
  // The stored name now differs from the configured "Ann", so this plan has a real change in it
  // while the rights stay empty.
  stored["name"] = S("Old");
  auto plan = tfsdk::schema::PlanChange(k.schema, k.Object(stored),
                                        k.Object(with({{"acl", Strings({})}})), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  // A configured empty list stays a known empty list, although `acl` is computed and would be
  // filled in if it were left out.
  EXPECT_EQ(plan->planned.Get("acl"), Strings({}));
  plan = tfsdk::schema::PlanChange(k.schema, Value::Null(k.type),
                                   k.Object(with({{"acl", Strings({})}})), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
}

TEST(AccountRights, ConfiguredOrderIsKeptForTheSameRights) {
  using L = std::vector<std::string>;
  // The result follows `known` first, skipping rights the service no longer lists, then adds the
  // listed rights `known` lacks in their listed order. With billing, dns, support listed and
  // support, billing known, the result is support, billing, dns. Repeats in `known` survive, as
  // the last two rows show; without that, a right configured twice would show up as a difference
  // after each read.
  struct Case {
    L listed, known, want;
  } cases[] = {
      {{"billing", "dns"}, {"dns", "billing"}, {"dns", "billing"}},
      {{"billing", "dns"}, {}, {"billing", "dns"}},
      {{"billing", "dns", "support"}, {"support", "billing"}, {"support", "billing", "dns"}},
      {{"billing"}, {"dns", "billing"}, {"billing"}},
      {{}, {"dns"}, {}},
      // A right configured twice is granted once: the state keeps it twice.
      {{"billing", "dns"}, {"dns", "billing", "dns"}, {"dns", "billing", "dns"}},
      {{"billing", "dns"}, {"dns", "dns"}, {"dns", "dns", "billing"}},
  };
  for (const auto& c : cases) EXPECT_EQ(orderRights(c.listed, c.known), c.want);
}

// Runs the real callbacks through a real client against a local server. Each test gets a new
// fixture and so a new server with no recorded requests, which is what lets the tests use fixed
// positions in received() and expect Calls() to be empty.
class AccountCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = nimbokit::NewClient(nullptr, "KEY");
    ASSERT_TRUE(api->SetBaseURL(server_.url()).ok());
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    meta_ = tfsdk::schema::Meta::Of(shared);
    // The answer for paths without a reply of their own: success with an empty body. The update
    // and delete calls below rely on it.
    server_.SetReply({200, ""});
  }

  // One "METHOD /path" text per recorded request, in order. It is used to show that a refused
  // operation sent nothing.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::string Body(const std::string& path) const {
    for (const auto& r : server_.received()) {
      if (r.path == path) return r.body;
    }
    return "<none>";
  }
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, ResourceData& d) { return fn(d, meta_); }

  FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

// The key the tests look for is second, so a lookup that took the first record instead of matching
// the ID would fail.
constexpr const char* kKeyList =
    R"({"k2": {"SSHKEYID": "k2", "name": "other", "ssh_key": "ssh-rsa B", "date_created": "d2"},
        "k1": {"SSHKEYID": "k1", "name": "laptop", "ssh_key": "ssh-ed25519 A", "date_created": "d1"}})";

TEST_F(AccountCallbacks, SSHKeyLifecycle) {
  const auto& r = SSHKeyKind().resource;
  // The reply to a creation carries nothing but the ID; `date_created` reaches the state through
  // the listing that the create callback reads afterwards.
  server_.SetReply("/v1/sshkey/create", {200, R"({"SSHKEYID": "k1"})"});
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  ResourceData d =
      SSHKeyKind().ForCreate({{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}});
  ASSERT_FALSE(Run(r.Create, d));
  EXPECT_EQ(d.Id(), "k1");
  // Bodies are form-encoded: a space becomes "+". In the expected bodies the fields stand in byte
  // order, capitals first, so in the update below SSHKEYID comes before name and ssh_key.
  EXPECT_EQ(Body("/v1/sshkey/create"), "name=laptop&ssh_key=ssh-ed25519+A");
  EXPECT_EQ(d.GetString("date_created"), "d1");

  ResourceData u = SSHKeyKind().ForUpdate(
      {{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
      {{"name", S("desk")}, {"ssh_key", S("ssh-ed25519 A")}}, "k1");
  ASSERT_FALSE(Run(r.Update, u));
  EXPECT_EQ(Body("/v1/sshkey/update"), "SSHKEYID=k1&name=desk&ssh_key=ssh-ed25519+A");
  // The read after the update stores what the service lists.
  EXPECT_EQ(u.GetString("name"), "laptop");

  // No attributes are stored: a delete has to work from the ID alone.
  ResourceData del = SSHKeyKind().Stored({}, "k1");
  ASSERT_FALSE(Run(r.Delete, del));
  EXPECT_EQ(Body("/v1/sshkey/destroy"), "SSHKEYID=k1");
}

TEST_F(AccountCallbacks, StartupScriptLifecycle) {
  const auto& r = ScriptKind().resource;
  // The ID is a number here and a text in the listing. Both must come out as "3", or the read
  // after the creation would not find the script.
  server_.SetReply("/v1/startupscript/create", {200, R"({"SCRIPTID": 3})"});
  server_.SetReply("/v1/startupscript/list",
                   {200, R"({"3": {"SCRIPTID": "3", "name": "boot", "type": "boot",
                                   "script": "echo hi", "date_created": "c",
                                   "date_modified": "m"}})"});
  ResourceData d = ScriptKind().ForCreate({{"name", S("boot")}, {"script", S("echo hi")}});
  ASSERT_FALSE(Run(r.Create, d));
  EXPECT_EQ(d.Id(), "3");
  // No type configured: none is sent, and the service's choice is stored.
  EXPECT_EQ(Body("/v1/startupscript/create"), "name=boot&script=echo+hi");
  EXPECT_EQ(d.GetString("type"), "boot");
  EXPECT_EQ(d.GetString("date_modified"), "m");

  ResourceData pxe = ScriptKind().ForCreate(
      {{"name", S("boot")}, {"script", S("echo hi")}, {"type", S("pxe")}});
  ASSERT_FALSE(Run(r.Create, pxe));
  // Position 2 because the first creation made two requests, the create and the listing. Body()
  // would return the first creation's text again.
  EXPECT_EQ(server_.received()[2].body, "name=boot&script=echo+hi&type=pxe");

  // ForUpdate carries the stored type "boot" into the plan, yet the expected body has no type: a
  // change of type replaces the script, so an update has no use for it.
  ResourceData u = ScriptKind().ForUpdate(
      {{"name", S("boot")}, {"script", S("echo hi")}, {"type", S("boot")}},
      {{"name", S("boot")}, {"script", S("echo new")}}, "3");
  ASSERT_FALSE(Run(r.Update, u));
  EXPECT_EQ(Body("/v1/startupscript/update"), "SCRIPTID=3&name=boot&script=echo+new");

  ResourceData del = ScriptKind().Stored({}, "3");
  ASSERT_FALSE(Run(r.Delete, del));
  EXPECT_EQ(Body("/v1/startupscript/destroy"), "SCRIPTID=3");
}

TEST_F(AccountCallbacks, ReadsDropObjectsGoneFromTheList) {
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  // An empty array where a filled listing is an object keyed by ID. It must read as "no scripts"
  // and not as a malformed answer.
  server_.SetReply("/v1/startupscript/list", {200, "[]"});
  server_.SetReply("/v1/user/list", {200, R"([{"USERID": "u2"}])"});
  for (const Kind* kind : {&SSHKeyKind(), &ScriptKind(), &UserKind()}) {
    ResourceData d = kind->Stored({}, "gone");
    // A missing object is not an error. The read succeeds and clears the ID, which tells the
    // framework to drop the object from the state, so that the next plan creates it again.
    EXPECT_FALSE(Run(kind->resource.Read, d));
    EXPECT_EQ(d.Id(), "");
  }
}

TEST_F(AccountCallbacks, FailureMessages) {
  const Attrs key = {{"name", S("n")}, {"ssh_key", S("ssh-rsa A")}};
  const Attrs script = {{"name", S("n")}, {"script", S("echo")}};
  const Attrs user = {{"name", S("n")}, {"email", S("e@x")}, {"password", S("pw123456")}};
  // These four pick a callback out of a resource, so that a row can name its operation while the
  // loop supplies the resource.
  auto create = [](const auto& r) { return r.Create; };
  auto read = [](const auto& r) { return r.Read; };
  auto update = [](const auto& r) { return r.Update; };
  auto del = [](const auto& r) { return r.Delete; };
  struct Row {
    const Kind* kind;
    Attrs attrs;
    std::function<tfsdk::schema::CrudFunc(const tfsdk::schema::Resource&)> fn;
    std::string path;
    // Compared whole. The wording differs between kinds, down to the capital letter and the space
    // before the colon in some of the user's messages.
    std::string message;
  } rows[] = {
      {&SSHKeyKind(), key, create, "/v1/sshkey/create", "Error creating SSH key: boom"},
      {&SSHKeyKind(), key, read, "/v1/sshkey/list", "Error getting SSH keys: boom"},
      {&SSHKeyKind(), key, update, "/v1/sshkey/update", "Error updating SSH key (x1): boom"},
      {&SSHKeyKind(), key, del, "/v1/sshkey/destroy", "Error destroying SSH key (x1): boom"},
      {&ScriptKind(), script, create, "/v1/startupscript/create",
       "Error creating startup script: boom"},
      {&ScriptKind(), script, read, "/v1/startupscript/list",
       "Error getting startup scripts: boom"},
      {&ScriptKind(), script, update, "/v1/startupscript/update",
       "Error updating startup script (x1): boom"},
      {&ScriptKind(), script, del, "/v1/startupscript/destroy",
       "Error destroying startup script (x1): boom"},
      {&UserKind(), user, create, "/v1/user/create", "error creating user: boom"},
      {&UserKind(), user, read, "/v1/user/list", "error getting user: boom"},
      {&UserKind(), user, update, "/v1/user/update", "Error updating user x1 : boom"},
      {&UserKind(), user, del, "/v1/user/delete", "Error deleting user x1 : boom"},
  };
  for (const auto& row : rows) {
    server_.SetReply(row.path, {500, "boom"});
    // The same data serves the four operations. Stored and configured values are equal, and an
    // update is still sent, otherwise its row would get no "boom". The ID x1 is what the update
    // and delete messages quote.
    ResourceData d = row.kind->ForUpdate(row.attrs, row.attrs, "x1");
    EXPECT_EQ(Run(row.fn(row.kind->resource), d).message(), row.message) << row.path;
    // Puts the path back to success, so that in the next row the failing path is that row's own.
    server_.SetReply(row.path, {200, ""});
  }
  // A failed create leaves no ID.
  server_.SetReply("/v1/user/create", {400, "Invalid email"});
  ResourceData d = UserKind().ForCreate(user);
  EXPECT_TRUE(Run(UserKind().resource.Create, d));
  EXPECT_EQ(d.Id(), "");
}

// Ann is second and holds rights, while the first user holds none, so taking the wrong record
// shows. Both have `api_enabled` "yes", which the data source test uses to get two matches. No
// record holds an `api_key`.
constexpr const char* kUserList =
    R"([{"USERID": "u0", "name": "Other", "email": "o@x", "api_enabled": "yes", "acls": []},
        {"USERID": "u1", "name": "Ann", "email": "a@x", "api_enabled": "yes",
         "acls": ["billing", "dns", "support"]}])";

TEST_F(AccountCallbacks, UserCreateSendsTheUserAndKeepsTheKey) {
  // The key comes with this reply and is absent from the listing, so the create callback has to
  // store it here or it is lost.
  server_.SetReply("/v1/user/create", {200, R"({"USERID": "u1", "api_key": "SECRETKEY"})"});
  server_.SetReply("/v1/user/list", {200, kUserList});
  struct Case {
    std::string name;
    Attrs extra;
    std::string body;
  } cases[] = {
      {"api_enabled unset, acl unset", {},
       "api_enabled=no&email=a%40x&name=Ann&password=pw+12345%26"},
      {"api_enabled, rights in configured order",
       {{"api_enabled", Value::Bool(true)}, {"acl", Strings({"support", "dns", "billing"})}},
       "acls%5B%5D=support&acls%5B%5D=dns&acls%5B%5D=billing&api_enabled=yes&email=a%40x&name=Ann&"
       "password=pw+12345%26"},
      {"empty acl sends none", {{"acl", Strings({})}},
       "api_enabled=no&email=a%40x&name=Ann&password=pw+12345%26"},
  };
  for (const auto& c : cases) {
    Attrs config = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw 12345&")}};
    for (const auto& [k, v] : c.extra) config[k] = v;
    ResourceData d = UserKind().ForCreate(config);
    ASSERT_FALSE(Run(UserKind().resource.Create, d)) << c.name;
    // A creation makes two requests, the create and then the listing, so the create is the last
    // but one however many cases ran before.
    EXPECT_EQ(server_.received()[server_.received().size() - 2].body, c.body) << c.name;
    EXPECT_EQ(d.Id(), "u1") << c.name;
    EXPECT_EQ(d.GetString("api_key"), "SECRETKEY") << c.name;
    // True even where the body said "no": the state takes what the listing reports, not what was
    // sent.
    EXPECT_TRUE(d.GetBool("api_enabled")) << c.name;
    // written() holds what the callback itself set. The service does not return the password, so
    // the callback must leave the attribute alone.
    EXPECT_EQ(d.written().count("password"), 0u) << c.name;
  }
  // The configured order is what the state holds, whatever the listing's.
  Attrs config = {{"name", S("Ann")},
                  {"email", S("a@x")},
                  {"password", S("pw 12345&")},
                  {"acl", Strings({"support", "dns", "billing"})}};
  ResourceData d = UserKind().ForCreate(config);
  ASSERT_FALSE(Run(UserKind().resource.Create, d));
  EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"support", "dns", "billing"}));
}

TEST_F(AccountCallbacks, UserReadWritesWhatTheServiceLists) {
  struct Case {
    std::string api_enabled;
    bool want;
  } cases[] = {{"yes", true}, {"no", false}, {"true", false}, {"", false}};
  // Exactly "yes" counts as enabled; "true" and an empty text read as false.
  for (const auto& c : cases) {
    server_.SetReply("/v1/user/list",
                     {200, R"([{"USERID": "u1", "name": "Ann", "email": "a@x", "api_enabled": ")" +
                               c.api_enabled + R"(", "acls": ["dns", "billing"]}])"});
    ResourceData d = UserKind().Stored({{"password", S("pw123456")},
                                        {"api_key", S("K")},
                                        {"acl", Strings({"billing", "dns"})}},
                                       "u1");
    ASSERT_FALSE(Run(UserKind().resource.Read, d));
    EXPECT_EQ(d.GetBool("api_enabled"), c.want) << c.api_enabled;
    EXPECT_EQ(d.GetString("name"), "Ann");
    // The service lists dns before billing, the state held billing before dns. The stored order
    // wins for the same rights, so a read alone causes no difference.
    EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"billing", "dns"}));
    EXPECT_EQ(d.written().count("password"), 0u);
    // The listing has no key. Writing an empty one here would wipe the stored value that came with
    // the creation.
    EXPECT_EQ(d.written().count("api_key"), 0u);
  }
}

TEST_F(AccountCallbacks, UserUpdateSendsTheWholeUserEveryTime) {
  server_.SetReply("/v1/user/list", {200, kUserList});
  const Attrs stored = {{"name", S("Ann")},          {"email", S("a@x")},
                        {"password", S("pw123456")}, {"api_enabled", Value::Bool(true)},
                        {"acl", Strings({"billing", "dns", "support"})}};
  // In the second case the two left-out attributes part ways. `acl` is computed, so the plan still
  // holds the three stored rights, yet none may be sent: the callback has to go by the
  // configuration. `api_enabled` is not computed, so it is absent from the plan and goes out as
  // "no". In the third case the state holds no password, as after an import, and the body takes
  // the configured one.
  struct Case {
    std::string name;
    Attrs stored;
    Attrs config;
    std::string body;
  } cases[] = {
      {"only the rights change: the password goes too", stored,
       {{"name", S("Ann")},
        {"email", S("a@x")},
        {"password", S("pw123456")},
        {"api_enabled", Value::Bool(true)},
        {"acl", Strings({"dns"})}},
       "USERID=u1&acls%5B%5D=dns&api_enabled=yes&email=a%40x&name=Ann&password=pw123456"},
      {"rights not managed: none sent", stored,
       {{"name", S("Ann B")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       "USERID=u1&api_enabled=no&email=a%40x&name=Ann+B&password=pw123456"},
      {"imported: the configured password is sent",
       {{"name", S("Ann")}, {"email", S("a@x")}, {"acl", Strings({"billing"})}},
       {{"name", S("Ann")},
        {"email", S("a@x")},
        {"password", S("new-pass-1")},
        {"acl", Strings({"billing"})}},
       "USERID=u1&acls%5B%5D=billing&api_enabled=no&email=a%40x&name=Ann&password=new-pass-1"},
  };
  for (const auto& c : cases) {
    // Requests of earlier cases stay recorded, so this case's update is found by counting from
    // here.
    const size_t before = server_.received().size();
    ResourceData d = UserKind().ForUpdate(c.stored, c.config, "u1");
    ASSERT_FALSE(Run(UserKind().resource.Update, d)) << c.name;
    const auto received = server_.received();
    // Exactly two requests: the update, then the listing that refreshes the state.
    ASSERT_EQ(received.size(), before + 2) << c.name;
    EXPECT_EQ(received[before].path, "/v1/user/update") << c.name;
    EXPECT_EQ(received[before].body, c.body) << c.name;
    EXPECT_EQ(received[before + 1].path, "/v1/user/list") << c.name;
  }
}

TEST_F(AccountCallbacks, UserUpdateRefusesToEmptyHeldRightsBeforeSending) {
  const Attrs stored = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")},
                        {"acl", Strings({"billing"})}};
  Attrs config = stored;
  // A configured empty list, which is not the same as leaving `acl` out. Left out, the update
  // would go through without naming rights; empty, it asks for their removal, which an update
  // cannot do.
  config["acl"] = Strings({});
  ResourceData d = UserKind().ForUpdate(stored, config, "u1");
  EXPECT_EQ(Run(UserKind().resource.Update, d).message(),
            "Error updating user u1 : `acl` is empty, but the user holds access rights (billing) "
            "and an update that names no rights leaves them as they are. List the rights the user "
            "keeps, leave `acl` out to stop managing them, or replace the user (terraform apply "
            "-replace)");
  // The check has to come before the request: once the update was sent, the name or password could
  // have changed although the apply reports a failure.
  EXPECT_TRUE(Calls().empty());
}

// An update leaves empty texts out and the service keeps the old ones, so
// emptying one in place fails before any request; a text that was empty
// already (an import, say) may stay empty.
TEST_F(AccountCallbacks, UpdatesRefuseToEmptyATextBeforeSending) {
  struct Case {
    const Kind* kind;
    Attrs stored, config;
    std::string message;  // "" : sent
  } cases[] = {
      {&SSHKeyKind(),
       {{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("")}, {"ssh_key", S("ssh-ed25519 A")}},
       "Error updating SSH key (x1): `name` cannot be emptied in place, the service would keep "
       "the old name; replace the object instead (terraform apply -replace)"},
      {&SSHKeyKind(),
       {{"name", S("laptop")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("laptop")}, {"ssh_key", S("")}},
       "Error updating SSH key (x1): `ssh_key` cannot be emptied in place, the service would "
       "keep the old ssh_key; replace the object instead (terraform apply -replace)"},
      {&ScriptKind(),
       {{"name", S("boot")}, {"script", S("echo")}},
       {{"name", S("boot")}, {"script", S("")}},
       "Error updating startup script (x1): `script` cannot be emptied in place, the service "
       "would keep the old script; replace the object instead (terraform apply -replace)"},
      {&UserKind(),
       {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       {{"name", S("Ann")}, {"email", S("")}, {"password", S("pw123456")}},
       "Error updating user x1 : `email` cannot be emptied in place, the service would keep the "
       "old email; replace the object instead (terraform apply -replace)"},
      // The password is never read back: leaving it out changes nothing
      // the state could contradict.
      {&UserKind(),
       {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("")}},
       ""},
      {&SSHKeyKind(),
       {{"name", S("")}, {"ssh_key", S("ssh-ed25519 A")}},
       {{"name", S("")}, {"ssh_key", S("ssh-ed25519 B")}},
       ""},
  };
  for (const char* list : {"/v1/sshkey/list", "/v1/startupscript/list", "/v1/user/list"}) {
    // Lets the read after an accepted update succeed with an empty listing. The object then counts
    // as gone, which is no error, so the message stays empty.
    server_.SetReply(list, {200, "[]"});
  }
  for (const auto& c : cases) {
    const size_t before = server_.received().size();
    ResourceData d = c.kind->ForUpdate(c.stored, c.config, "x1");
    tfsdk::Error err = Run(c.kind->resource.Update, d);
    // A success has an empty message, so the "" of an accepted case is compared like the others.
    EXPECT_EQ(err.message(), c.message);
    // Refused: nothing sent. Accepted: the update, then the read.
    EXPECT_EQ(server_.received().size(), before + (c.message.empty() ? 2 : 0)) << c.message;
  }
}

// The write-only password comes from the configuration (plans and state
// hold null for it) and is sent where the stored one would be: at creation
// and with every update.
TEST_F(AccountCallbacks, UserWriteOnlyPasswordIsSentFromTheConfiguration) {
  server_.SetReply("/v1/user/create", {200, R"({"USERID": "u1", "api_key": "SECRETKEY"})"});
  server_.SetReply("/v1/user/list", {200, kUserList});
  const Kind& k = UserKind();
  // A null that carries the string type, as the object's attribute needs.
  const Value null_text = Value::Null(Type::String());
  Attrs config = {{"name", S("Ann")},
                  {"email", S("a@x")},
                  {"password_wo", S("wo pass 1&")},
                  {"password_wo_version", Value::Int(1)}};
  // Built by hand because ForCreate would copy `password_wo` from the configuration into the plan.
  // With it null in the plan, a callback that read the plan instead of the configuration would
  // find no password, and this test would catch it.
  Attrs planned = config;
  planned["password_wo"] = null_text;
  planned["api_key"] = Value::Unknown(Type::String());
  planned["acl"] = Value::Unknown(Type::List(Type::String()));
  ResourceData c(k.schema, Value::Null(k.type), k.Object(planned), k.Object(config));
  ASSERT_FALSE(Run(k.resource.Create, c));
  EXPECT_EQ(Body("/v1/user/create"), "api_enabled=no&email=a%40x&name=Ann&password=wo+pass+1%26");
  // A write-only value must not get into the state through the callback.
  EXPECT_EQ(c.written().count("password_wo"), 0u);

  // An update (here a new version alone) sends it too.
  const Attrs stored = {{"name", S("Ann")},
                        {"email", S("a@x")},
                        {"password_wo_version", Value::Int(1)},
                        {"api_key", S("SECRETKEY")},
                        {"acl", Strings({})}};
  config["password_wo"] = S("wo-pass-2");
  // The plan and the state hold null for the password, so a new password cannot show as a
  // difference by itself. The raised version is what gives the framework an update to run.
  config["password_wo_version"] = Value::Int(2);
  planned = stored;
  planned["password_wo_version"] = Value::Int(2);
  const size_t before = server_.received().size();
  ResourceData u(k.schema, k.Object(stored), k.Object(planned), k.Object(config));
  u.SetId("u1");
  ASSERT_FALSE(Run(k.resource.Update, u));
  // Guards the index below: with no request sent, received()[before] would lie past the end.
  ASSERT_GT(server_.received().size(), before);
  EXPECT_EQ(server_.received()[before].body,
            "USERID=u1&api_enabled=no&email=a%40x&name=Ann&password=wo-pass-2");
}

// A configuration that validation could not judge (a value unknown then)
// is checked again before any request.
TEST_F(AccountCallbacks, UserWithBothOrNoPasswordIsRefusedBeforeSending) {
  const Kind& k = UserKind();
  const Attrs both = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")},
                      {"password_wo", S("pw654321")}};
  const Attrs neither = {{"name", S("Ann")}, {"email", S("a@x")}};
  // The callbacks use this short text for both mistakes, whereas validation adds an explanation
  // when both passwords are set.
  const std::string rule = "exactly one of `password` and `password_wo` must be set";
  for (const Attrs& config : {both, neither}) {
    ResourceData c = k.ForCreate(config);
    EXPECT_EQ(Run(k.resource.Create, c).message(), "error creating user: " + rule);
    // The stored user holds no password in either round, so the outcome depends on the
    // configuration alone.
    ResourceData u = k.ForUpdate(neither, config, "u1");
    EXPECT_EQ(Run(k.resource.Update, u).message(), "Error updating user u1 : " + rule);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AccountCallbacks, UserSecretsNeverReachAMessage) {
  // A service that echoes what it was sent.
  server_.SetReply("/v1/user/create", {400, "Invalid password 'Tr1cky&Pass' for a@x"});
  server_.SetReply("/v1/user/update", {400, "rejected Tr1cky&Pass (key SECRETKEY)"});
  server_.SetReply("/v1/user/list", {500, "list broke at Tr1cky&Pass"});
  const Attrs user = {{"name", S("n")}, {"email", S("a@x")}, {"password", S("Tr1cky&Pass")},
                      {"api_key", S("SECRETKEY")}};
  ResourceData c = UserKind().ForCreate(user);
  EXPECT_EQ(Run(UserKind().resource.Create, c).message(),
            "error creating user: Invalid password '****' for a@x");
  ResourceData u = UserKind().ForUpdate(user, user, "u1");
  // Two secrets in one message: the password and the stored `api_key` must both be masked,
  // wherever they stand in the text.
  EXPECT_EQ(Run(UserKind().resource.Update, u).message(),
            "Error updating user u1 : rejected **** (key ****)");
  // Stored() gives a null configuration, so the password to mask has to come from the stored
  // values here.
  ResourceData r = UserKind().Stored(user, "u1");
  EXPECT_EQ(Run(UserKind().resource.Read, r).message(), "error getting user: list broke at ****");

  // The write-only one, read from the configuration, is masked the same way.
  Attrs write_only = user;
  write_only.erase("password");
  write_only["password_wo"] = S("Tr1cky&Pass");
  ResourceData w = UserKind().ForCreate(write_only);
  EXPECT_EQ(Run(UserKind().resource.Create, w).message(),
            "error creating user: Invalid password '****' for a@x");
}

// Any other name gives the user's data source, so a misspelt type in a table does not fail by
// itself.
tfsdk::schema::Resource Lookup(const std::string& type) {
  if (type == "nimbo_ssh_key") return dataSourceNimboSSHKey();
  if (type == "nimbo_startup_script") return dataSourceNimboStartupScript();
  return dataSourceNimboUser();
}

// One `filter` block.
Attrs FilterOn(const Kind& k, const std::string& name, std::vector<std::string> values) {
  // The block's object type is the element type of the `filter` set. Taking it from the schema
  // keeps the value in step with the attribute. The values inside one block are alternatives: k1
  // and k2 together match two keys.
  const Type block = k.AttrType("filter").element();
  Value f = Value::Object(block, {{"name", Value::String(name)}, {"values", Strings(values)}});
  return {{"filter", Value::Set(block, {f})}};
}

TEST_F(AccountCallbacks, DataSourcesSelectOneRecord) {
  server_.SetReply("/v1/sshkey/list", {200, kKeyList});
  server_.SetReply("/v1/startupscript/list",
                   {200, R"({"3": {"SCRIPTID": 3, "name": "boot", "type": "pxe", "script": "x",
                                   "date_created": "c", "date_modified": "m"},
                             "4": {"SCRIPTID": "4", "name": "other", "type": "boot"}})"});
  server_.SetReply("/v1/user/list", {200, kUserList});
  // Filter names are the service's field names, such as SSHKEYID or acls, and not the attribute
  // names. A failing case expects an empty ID besides its error, so no record is half selected.
  // The acls row finds nothing although Ann holds billing: a list field does not match by one of
  // its items.
  struct Case {
    std::string type, key;
    std::vector<std::string> values;
    std::string error, id;
    std::map<std::string, std::string> attrs;
  } cases[] = {
      {"nimbo_ssh_key", "name", {"laptop"}, "", "k1",
       {{"ssh_key", "ssh-ed25519 A"}, {"date_created", "d1"}}},
      {"nimbo_ssh_key", "SSHKEYID", {"k1", "k2"}, std::string(kTooManyResults), "", {}},
      {"nimbo_ssh_key", "name", {"nobody"}, "no results were found", "", {}},
      // The ID came as a number and matches as text.
      {"nimbo_startup_script", "SCRIPTID", {"3"}, "", "3",
       {{"type", "pxe"}, {"script", "x"}, {"date_modified", "m"}}},
      {"nimbo_user", "email", {"a@x"}, "", "u1", {{"api_enabled", "yes"}, {"name", "Ann"}}},
      {"nimbo_user", "api_enabled", {"yes"},
       "your search returned too many results : 2. Please refine your search to be more specific",
       "", {}},
      {"nimbo_user", "acls", {"billing"}, "no results were found", "", {}},
  };
  for (const auto& c : cases) {
    const Kind k(Lookup(c.type));
    ResourceData d = k.ForLookup(FilterOn(k, c.key, c.values));
    tfsdk::Error err = Run(k.resource.Read, d);
    EXPECT_EQ(err.message(), c.error) << c.type << " " << c.key;
    EXPECT_EQ(d.Id(), c.id) << c.type << " " << c.key;
    // The values are read as text, `api_enabled` included: the user's data source keeps the
    // service's "yes", where the resource turns it into a boolean.
    for (const auto& [name, want] : c.attrs) EXPECT_EQ(d.GetString(name), want) << name;
  }
  const Kind k(Lookup("nimbo_user"));
  ResourceData d = k.ForLookup(FilterOn(k, "USERID", {"u1"}));
  ASSERT_FALSE(Run(k.resource.Read, d));
  // A lookup has no configured order to keep, so the rights come in the order of the listing.
  EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"billing", "dns", "support"}));
}

TEST_F(AccountCallbacks, DataSourceListFailures) {
  struct Case {
    std::string type, path, message;
  } cases[] = {
      {"nimbo_ssh_key", "/v1/sshkey/list", "error getting SSH keys: boom"},
      {"nimbo_startup_script", "/v1/startupscript/list", "error getting startup scripts: boom"},
      {"nimbo_user", "/v1/user/list", "Error getting users: boom"},
  };
  for (const auto& c : cases) {
    server_.SetReply(c.path, {500, "boom"});
    const Kind k(Lookup(c.type));
    // The filter itself is well-formed, so the error can come from the failed listing and not from
    // the search.
    ResourceData d = k.ForLookup(FilterOn(k, "name", {"x"}));
    EXPECT_EQ(Run(k.resource.Read, d).message(), c.message);
  }
}

}  // namespace
}  // namespace nimbo
