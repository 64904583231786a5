// The nimbo_user resource against a local server: its schema, validation
// and plans (the access-right rules), what each callback sends, what the
// reads write and when they drop the user, the failure messages and the
// secrets kept out of them.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "nimbo/resource_nimbo_user.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

// Checks the user resource from validation through planning to the requests its callbacks send,
// with most weight on passwords and access rights. Validation and plan tests work on values alone;
// callback tests set replies on a fake server, run a callback on a ResourceData, and compare the
// form bodies, the resulting state and the error text. Create and update each send one POST and
// then read the user listing, so many tests find the POST by its position before that read. Rules
// that validation or planning lets through are tested again at the callbacks, which must refuse
// before sending. The shared Kind is built once and never deleted.
const Kind& UserKind() {
  static const Kind* k = new Kind(resourceNimboUser());
  return *k;
}

// Takes the items by value so each string can be moved out. The element type is passed explicitly,
// so an empty list is still a list of strings.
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
TEST(UserSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"name", V::kString, "R"},
      {"email", V::kString, "R"},
      {"password", V::kString, "O X"},
      {"password_wo", V::kString, "O X W"},
      {"password_wo_version", V::kInt, "O"},
      {"api_enabled", V::kBool, "O"},
      {"acl", V::kList, "O C"},
      {"api_key", V::kString, "C X"},
  };
  const auto& schema = UserKind().resource.Schema;
  for (const auto& row : rows) {
    // Stops on a missing name before at() would throw.
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s), row.flags) << row.name;
  }
  // With every row found by name, equal sizes rule out an attribute that has no row.
  EXPECT_EQ(schema.size(), std::size(rows));
  EXPECT_TRUE(UserKind().resource.Importer);
}

TEST(UserSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboUser()).message(), "");
}

// No text is refused at validation: an empty text is sent at creation,
// where the service judges it (an update that empties one fails, below).
// The user's check only asks for one of its two passwords.
TEST(UserSchema, EmptyTextsAreAcceptedAtValidation) {
  EXPECT_FALSE(UserKind().resource.CustomizeDiff);
  // With no check on single attributes and no diff hook, the whole-resource check called below is
  // the one that decides.
  for (const auto& [name, s] : UserKind().resource.Schema) EXPECT_FALSE(s.ValidateFunc) << name;
  // An empty password still counts as set: the rule about exactly one password looks at presence,
  // not content, so this object passes.
  const Value empty = UserKind().Object({{"name", S("")}, {"email", S("")}, {"password", S("")}});
  // The arguments after the schema are the prior state, the plan and the configuration; a null
  // prior state stands for a user that does not exist yet.
  const ResourceData config(UserKind().schema, Value::Null(UserKind().type), empty, empty);
  EXPECT_TRUE(UserKind().resource.ValidateResource(config).empty());
}

// Exactly one of the two passwords, judged where both are known.
TEST(UserSchema, UserValidationWantsExactlyOnePassword) {
  // An unknown value may still turn out null, so a set password beside an unknown one is not yet a
  // conflict, and an unknown one alone is not yet missing.
  const Value unknown = Value::Unknown(Type::String());
  struct Case {
    std::string name;
    Attrs passwords;
    // Empty when the error belongs to no single attribute, as when neither password is set.
    std::string attribute;  // of the error
    std::string message;    // "" : accepted
  } cases[] = {
      {"stored", {{"password", S("pw123456")}}, "", ""},
      {"write-only",
       {{"password_wo", S("pw123456")}, {"password_wo_version", Value::Int(1)}},
       "",
       ""},
      {"both",
       {{"password", S("a")}, {"password_wo", S("b")}},
       "password_wo",
       "exactly one of `password` and `password_wo` must be set, not both: `password_wo` keeps "
       "the password out of state, `password` stores it"},
      {"neither",
       {{"password_wo_version", Value::Int(1)}},
       "",
       "exactly one of `password` and `password_wo` must be set"},
      {"one not yet known", {{"password", unknown}}, "", ""},
      {"both, one not yet known", {{"password", S("a")}, {"password_wo", unknown}}, "", ""},
  };
  for (const auto& c : cases) {
    Attrs attrs = c.passwords;
    // Each case gets the same valid name and email, so only the passwords decide the outcome.
    attrs["name"] = S("Ann");
    attrs["email"] = S("a@x");
    const Value v = UserKind().Object(attrs);
    const ResourceData config(UserKind().schema, Value::Null(UserKind().type), v, v);
    const auto errors = UserKind().resource.ValidateResource(config);
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name;
      continue;
    }
    // Ends the test unless there is exactly one error, which makes the index below valid.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].Attribute, c.attribute) << c.name;
    EXPECT_EQ(errors[0].Message, c.message) << c.name;
  }
}

TEST(UserPlans, UserRightsFollowTheConfiguration) {
  const Kind& k = UserKind();
  const Attrs base = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}};
  // Copies the base and lays the extra attributes over it; a name present in both takes the extra
  // value.
  auto with = [&](Attrs extra) {
    Attrs a = base;
    for (auto& [n, v] : extra) a[n] = v;
    return a;
  };
  // The prior state holds two rights and a key that the configurations below do not mention, so
  // the plan has to carry them over or replace them.
  Attrs stored =
      with({{"id", S("u1")}, {"acl", Strings({"billing", "dns"})}, {"api_key", S("KEY")}});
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
    auto plan =
        tfsdk::schema::PlanChange(k.schema, k.Object(stored), k.Object(c.config), &k.resource);
    if (!c.error.empty()) {
      EXPECT_EQ(plan.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
    // Leaving acl out and setting it to an empty list differ: the first plans the stored billing
    // and dns, the second plans no rights at all.
    EXPECT_EQ(plan->planned.Get("acl"), c.acl) << c.name;
    // The key must stay known in each of these plans, or anything that depends on it would be
    // planned as changing.
    EXPECT_EQ(plan->planned.Get("api_key"), S("KEY")) << c.name;
  }

  // An empty list is fine while the user holds no rights, and at creation.
  stored["acl"] = Strings({});
  // The rights are now equal on both sides, so the changed name gives the plan a real update to
  // make.
  stored["name"] = S("Old");
  auto plan = tfsdk::schema::PlanChange(k.schema, k.Object(stored),
                                        k.Object(with({{"acl", Strings({})}})), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->planned.Get("acl"), Strings({}));
  // A null prior state makes this the plan of a creation.
  plan = tfsdk::schema::PlanChange(k.schema, Value::Null(k.type),
                                   k.Object(with({{"acl", Strings({})}})), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
}

// Known rights come first in their own order, without those no longer listed; listed rights that
// were not known follow in listing order. For example, listed billing, dns, support with known
// support, billing gives support, billing, dns. Keeping the configured order avoids a difference
// in the plan when only the order changed.
TEST(UserRights, ConfiguredOrderIsKeptForTheSameRights) {
  using L = std::vector<std::string>;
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
  // The last case shows both rules at once: dns is kept twice as configured, then billing is
  // appended because only the listing has it.
  for (const auto& c : cases) EXPECT_EQ(orderRights(c.listed, c.known), c.want);
}

class UserCallbacks : public testing::ServerTest {};

// An array, not an object keyed by ID, with another user first. Reading that first entry instead
// of matching USERID would give no rights, which the check on the configured order would catch.
constexpr const char* kUserList =
    R"([{"USERID": "u0", "name": "Other", "email": "o@x", "api_enabled": "yes", "acls": []},
        {"USERID": "u1", "name": "Ann", "email": "a@x", "api_enabled": "yes",
         "acls": ["billing", "dns", "support"]}])";

TEST_F(UserCallbacks, UserCreateSendsTheUserAndKeepsTheKey) {
  // The key appears in this reply and not in the listing, so create has to store it from here.
  server_.SetReply("/v1/user/create", {200, R"({"USERID": "u1", "api_key": "SECRETKEY"})"});
  server_.SetReply("/v1/user/list", {200, kUserList});
  struct Case {
    std::string name;
    Attrs extra;
    std::string body;
  } cases[] = {
      {"api_enabled unset, acl unset",
       {},
       "api_enabled=no&email=a%40x&name=Ann&password=pw+12345%26"},
      {"api_enabled, rights in configured order",
       {{"api_enabled", Value::Bool(true)}, {"acl", Strings({"support", "dns", "billing"})}},
       "acls%5B%5D=support&acls%5B%5D=dns&acls%5B%5D=billing&api_enabled=yes&email=a%40x&name=Ann&"
       "password=pw+12345%26"},
      {"empty acl sends none",
       {{"acl", Strings({})}},
       "api_enabled=no&email=a%40x&name=Ann&password=pw+12345%26"},
  };
  for (const auto& c : cases) {
    // The space and the ampersand in the password need encoding: it is sent as pw+12345%26, and a
    // bare ampersand would start a new field.
    Attrs config = {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw 12345&")}};
    for (const auto& [k, v] : c.extra) config[k] = v;
    ResourceData d = UserKind().ForCreate(config);
    ASSERT_FALSE(Run(UserKind().resource.Create, d)) << c.name;
    // Each create is followed by one read of the listing, so the POST is the second request from
    // the end however many cases ran before.
    EXPECT_EQ(server_.received()[server_.received().size() - 2].body, c.body) << c.name;
    EXPECT_EQ(d.Id(), "u1") << c.name;
    EXPECT_EQ(d.GetString("api_key"), "SECRETKEY") << c.name;
    // True even where the body said no, because the state takes what the listing reports.
    EXPECT_TRUE(d.GetBool("api_enabled")) << c.name;
    // The callback must not write the password itself, as the service never reports it.
    EXPECT_EQ(d.written().count("password"), 0u) << c.name;
  }
  // The configured order is what the state holds, whatever the listing's.
  Attrs config = {{"name", S("Ann")},
                  {"email", S("a@x")},
                  {"password", S("pw 12345&")},
                  {"acl", Strings({"support", "dns", "billing"})}};
  ResourceData d = UserKind().ForCreate(config);
  ASSERT_FALSE(Run(UserKind().resource.Create, d));
  // The listing gives billing, dns, support; the same three rights come back in the configured
  // order.
  EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"support", "dns", "billing"}));
}

// Just the exact text yes counts as enabled; the texts true and empty both read as false.
TEST_F(UserCallbacks, UserReadWritesWhatTheServiceLists) {
  struct Case {
    std::string api_enabled;
    bool want;
  } cases[] = {{"yes", true}, {"no", false}, {"true", false}, {"", false}};
  for (const auto& c : cases) {
    server_.SetReply("/v1/user/list",
                     {200, R"([{"USERID": "u1", "name": "Ann", "email": "a@x", "api_enabled": ")" +
                               c.api_enabled + R"(", "acls": ["dns", "billing"]}])"});
    // The stored rights are in the opposite order to the listing, so the check below shows that a
    // read keeps the stored order.
    ResourceData d = UserKind().Stored(
        {{"password", S("pw123456")}, {"api_key", S("K")}, {"acl", Strings({"billing", "dns"})}},
        "u1");
    ASSERT_FALSE(Run(UserKind().resource.Read, d));
    EXPECT_EQ(d.GetBool("api_enabled"), c.want) << c.api_enabled;
    EXPECT_EQ(d.GetString("name"), "Ann");
    EXPECT_EQ(d.GetStringList("acl"), (std::vector<std::string>{"billing", "dns"}));
    EXPECT_EQ(d.written().count("password"), 0u);
    // The listing has neither secret, so the read must leave both alone; writing them would
    // replace the stored values with nothing.
    EXPECT_EQ(d.written().count("api_key"), 0u);
  }
}

// An update is built from the configuration, not from what changed. In the second case the stored
// user is enabled with three rights, but the configuration names neither, so the body says
// api_enabled=no and has no acls field.
TEST_F(UserCallbacks, UserUpdateSendsTheWholeUserEveryTime) {
  server_.SetReply("/v1/user/list", {200, kUserList});
  const Attrs stored = {{"name", S("Ann")},
                        {"email", S("a@x")},
                        {"password", S("pw123456")},
                        {"api_enabled", Value::Bool(true)},
                        {"acl", Strings({"billing", "dns", "support"})}};
  struct Case {
    std::string name;
    Attrs stored;
    Attrs config;
    std::string body;
  } cases[] = {
      {"only the rights change: the password goes too",
       stored,
       {{"name", S("Ann")},
        {"email", S("a@x")},
        {"password", S("pw123456")},
        {"api_enabled", Value::Bool(true)},
        {"acl", Strings({"dns"})}},
       "USERID=u1&acls%5B%5D=dns&api_enabled=yes&email=a%40x&name=Ann&password=pw123456"},
      {"rights not managed: none sent",
       stored,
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
    // Requests add up across the cases, so each one finds its own by counting from here.
    const size_t before = server_.received().size();
    ResourceData d = UserKind().ForUpdate(c.stored, c.config, "u1");
    ASSERT_FALSE(Run(UserKind().resource.Update, d)) << c.name;
    const auto received = server_.received();
    // Exactly the update and the read after it; the check also makes both indexes below valid.
    ASSERT_EQ(received.size(), before + 2) << c.name;
    EXPECT_EQ(received[before].path, "/v1/user/update") << c.name;
    EXPECT_EQ(received[before].body, c.body) << c.name;
    EXPECT_EQ(received[before + 1].path, "/v1/user/list") << c.name;
  }
}

TEST_F(UserCallbacks, UserUpdateRefusesToEmptyHeldRightsBeforeSending) {
  const Attrs stored = {{"name", S("Ann")},
                        {"email", S("a@x")},
                        {"password", S("pw123456")},
                        {"acl", Strings({"billing"})}};
  // Starting from a copy of the stored user leaves the emptied list as the only possible reason
  // for a refusal.
  Attrs config = stored;
  config["acl"] = Strings({});
  ResourceData d = UserKind().ForUpdate(stored, config, "u1");
  // The same change passes planning above, so the callback is where it is stopped. The held rights
  // named in the message come from the stored state.
  EXPECT_EQ(Run(UserKind().resource.Update, d).message(),
            "Error updating user u1 : `acl` is empty, but the user holds access rights (billing) "
            "and an update that names no rights leaves them as they are. List the rights the user "
            "keeps, leave `acl` out to stop managing them, or replace the user (terraform apply "
            "-replace)");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(UserCallbacks, ReadDropsAUserGoneFromTheList) {
  // The listing is not empty but holds another user with nothing except an ID, so the drop depends
  // on the ID alone.
  server_.SetReply("/v1/user/list", {200, R"([{"USERID": "u2"}])"});
  ResourceData d = UserKind().Stored({}, "gone");
  EXPECT_FALSE(Run(UserKind().resource.Read, d));
  EXPECT_EQ(d.Id(), "");
}

TEST_F(UserCallbacks, FailureMessages) {
  const Attrs user = {{"name", S("n")}, {"email", S("e@x")}, {"password", S("pw123456")}};
  // Each lambda picks one callback out of a resource, so the table can name the operation and the
  // loop can run them all alike.
  auto create = [](const auto& r) { return r.Create; };
  auto read = [](const auto& r) { return r.Read; };
  auto update = [](const auto& r) { return r.Update; };
  auto del = [](const auto& r) { return r.Delete; };
  struct Row {
    std::function<tfsdk::schema::CrudFunc(const tfsdk::schema::Resource&)> fn;
    std::string path;
    // Compared exactly, including the lower-case start for create and read and the space before
    // the colon for update and delete.
    std::string message;
  } rows[] = {
      {create, "/v1/user/create", "error creating user: boom"},
      {read, "/v1/user/list", "error getting user: boom"},
      {update, "/v1/user/update", "Error updating user x1 : boom"},
      {del, "/v1/user/delete", "Error deleting user x1 : boom"},
  };
  for (const auto& row : rows) {
    server_.SetReply(row.path, {500, "boom"});
    // Carries stored values, configuration and an ID together, so the same data suits all four
    // callbacks.
    ResourceData d = UserKind().ForUpdate(user, user, "x1");
    EXPECT_EQ(Run(row.fn(UserKind().resource), d).message(), row.message) << row.path;
    // Takes the failure away again, so the next row can fail only on its own path.
    server_.SetReply(row.path, {200, ""});
  }
  // A failed create leaves no ID.
  server_.SetReply("/v1/user/create", {400, "Invalid email"});
  // Needs data for a new user, since the rows above already carry the ID x1.
  ResourceData d = UserKind().ForCreate(user);
  EXPECT_TRUE(Run(UserKind().resource.Create, d));
  EXPECT_EQ(d.Id(), "");
}

// An update leaves empty texts out and the service keeps the old ones, so
// emptying one in place fails before any request.
TEST_F(UserCallbacks, UpdatesRefuseToEmptyATextBeforeSending) {
  struct Case {
    Attrs stored, config;
    std::string message;  // "" : sent
  } cases[] = {
      {{{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       {{"name", S("Ann")}, {"email", S("")}, {"password", S("pw123456")}},
       "Error updating user x1 : `email` cannot be emptied in place, the service would keep the "
       "old email; replace the object instead (terraform apply -replace)"},
      // The password is never read back: leaving it out changes nothing
      // the state could contradict.
      {{{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("pw123456")}},
       {{"name", S("Ann")}, {"email", S("a@x")}, {"password", S("")}},
       ""},
  };
  // The read after the accepted update finds no user, which clears the ID but is no error, so the
  // expected message stays empty.
  server_.SetReply("/v1/user/list", {200, "[]"});
  for (const auto& c : cases) {
    const size_t before = server_.received().size();
    ResourceData d = UserKind().ForUpdate(c.stored, c.config, "x1");
    // An emptied email is refused because the service would keep the old one and the state would
    // disagree; an emptied password is let through and the update is sent.
    tfsdk::Error err = Run(UserKind().resource.Update, d);
    EXPECT_EQ(err.message(), c.message);
    // Refused: nothing sent. Accepted: the update, then the read.
    EXPECT_EQ(server_.received().size(), before + (c.message.empty() ? 2 : 0)) << c.message;
  }
}

// The write-only password comes from the configuration (plans and state
// hold null for it) and is sent where the stored one would be: at creation
// and with every update.
TEST_F(UserCallbacks, UserWriteOnlyPasswordIsSentFromTheConfiguration) {
  server_.SetReply("/v1/user/create", {200, R"({"USERID": "u1", "api_key": "SECRETKEY"})"});
  server_.SetReply("/v1/user/list", {200, kUserList});
  const Kind& k = UserKind();
  const Value null_text = Value::Null(Type::String());
  Attrs config = {{"name", S("Ann")},
                  {"email", S("a@x")},
                  {"password_wo", S("wo pass 1&")},
                  {"password_wo_version", Value::Int(1)}};
  // The plan of a creation: the write-only password is null, and the values the service chooses
  // are unknown.
  Attrs planned = config;
  planned["password_wo"] = null_text;
  planned["api_key"] = Value::Unknown(Type::String());
  planned["acl"] = Value::Unknown(Type::List(Type::String()));
  // Plan and configuration are passed separately so that they can differ. Taking the password from
  // the plan would find null, so the body below proves it came from the configuration.
  ResourceData c(k.schema, Value::Null(k.type), k.Object(planned), k.Object(config));
  ASSERT_FALSE(Run(k.resource.Create, c));
  EXPECT_EQ(Body("/v1/user/create"), "api_enabled=no&email=a%40x&name=Ann&password=wo+pass+1%26");
  // Sent but never written, which keeps it out of state.
  EXPECT_EQ(c.written().count("password_wo"), 0u);

  // An update (here a new version alone) sends it too.
  const Attrs stored = {{"name", S("Ann")},
                        {"email", S("a@x")},
                        {"password_wo_version", Value::Int(1)},
                        {"api_key", S("SECRETKEY")},
                        {"acl", Strings({})}};
  config["password_wo"] = S("wo-pass-2");
  config["password_wo_version"] = Value::Int(2);
  // The plan is the stored user with version 2. It has no write-only password, although the
  // configuration now holds a new one.
  planned = stored;
  planned["password_wo_version"] = Value::Int(2);
  const size_t before = server_.received().size();
  ResourceData u(k.schema, k.Object(stored), k.Object(planned), k.Object(config));
  // This constructor call passes no ID, and the update needs one for its USERID field.
  u.SetId("u1");
  ASSERT_FALSE(Run(k.resource.Update, u));
  // Guards the index below, where the first request made by this update is expected.
  ASSERT_GT(server_.received().size(), before);
  // The stored and planned rights are both empty, so nothing is refused and no acls field is sent.
  EXPECT_EQ(server_.received()[before].body,
            "USERID=u1&api_enabled=no&email=a%40x&name=Ann&password=wo-pass-2");
}

// A configuration that validation could not judge (a value unknown then)
// is checked again before any request.
TEST_F(UserCallbacks, UserWithBothOrNoPasswordIsRefusedBeforeSending) {
  const Kind& k = UserKind();
  const Attrs both = {{"name", S("Ann")},
                      {"email", S("a@x")},
                      {"password", S("pw123456")},
                      {"password_wo", S("pw654321")}};
  const Attrs neither = {{"name", S("Ann")}, {"email", S("a@x")}};
  // The callbacks give this one text for both mistakes, while validation adds an explanation when
  // both passwords are set.
  const std::string rule = "exactly one of `password` and `password_wo` must be set";
  for (const Attrs& config : {both, neither}) {
    ResourceData c = k.ForCreate(config);
    EXPECT_EQ(Run(k.resource.Create, c).message(), "error creating user: " + rule);
    // The stored user is valid apart from having no password, so the refusal comes from the
    // configuration in each round.
    ResourceData u = k.ForUpdate(neither, config, "u1");
    EXPECT_EQ(Run(k.resource.Update, u).message(), "Error updating user u1 : " + rule);
  }
  // Covers both creates and both updates at once: none of them reached the server.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(UserCallbacks, UserSecretsNeverReachAMessage) {
  // A service that echoes what it was sent.
  server_.SetReply("/v1/user/create", {400, "Invalid password 'Tr1cky&Pass' for a@x"});
  // Echoes the password and the key together, so both have to be masked in the same message.
  server_.SetReply("/v1/user/update", {400, "rejected Tr1cky&Pass (key SECRETKEY)"});
  server_.SetReply("/v1/user/list", {500, "list broke at Tr1cky&Pass"});
  // The values to mask come from the resource's own data, so the key has to be here for the update
  // to recognise it.
  const Attrs user = {{"name", S("n")},
                      {"email", S("a@x")},
                      {"password", S("Tr1cky&Pass")},
                      {"api_key", S("SECRETKEY")}};
  ResourceData c = UserKind().ForCreate(user);
  // Only the secret is replaced; the quotes around it and the email remain readable.
  EXPECT_EQ(Run(UserKind().resource.Create, c).message(),
            "error creating user: Invalid password '****' for a@x");
  ResourceData u = UserKind().ForUpdate(user, user, "u1");
  EXPECT_EQ(Run(UserKind().resource.Update, u).message(),
            "Error updating user u1 : rejected **** (key ****)");
  ResourceData r = UserKind().Stored(user, "u1");
  // A read sends no password, yet its error is masked too, using the stored one.
  EXPECT_EQ(Run(UserKind().resource.Read, r).message(), "error getting user: list broke at ****");

  // The write-only one, read from the configuration, is masked the same way.
  Attrs write_only = user;
  // Without the stored password, the write-only value is the one that can match the echoed text.
  write_only.erase("password");
  write_only["password_wo"] = S("Tr1cky&Pass");
  ResourceData w = UserKind().ForCreate(write_only);
  EXPECT_EQ(Run(UserKind().resource.Create, w).message(),
            "error creating user: Invalid password '****' for a@x");
}

}  // namespace
}  // namespace nimbo
