// The nimbo_startup_script resource against a local server: its schema
// and plans, what each callback sends, what the reads write and when they
// drop the script, and the failure messages.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "fixture.h"
#include "nimbo/resource_nimbo_startup_script.h"
#include "tfsdk/schema/plan.h"

namespace nimbo {
namespace {

using testing::Attrs;
using testing::Kind;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Value;

const Kind& ScriptKind() {
  static const Kind* k = new Kind(resourceNimboStartupScript());
  return *k;
}

Value S(const char* s) {
  return Value::String(s);
}

// Every attribute with its kind and flags: R required, O optional,
// C computed, N forces replacement, X sensitive, W write-only, V validated.
TEST(StartupScriptSchema, AttributesKindsAndFlags) {
  using V = tfsdk::schema::ValueType;
  struct Row {
    std::string name;
    V type;
    std::string flags;
  } rows[] = {
      {"name", V::kString, "R"},          {"script", V::kString, "R"},
      {"type", V::kString, "O C N"},      {"date_created", V::kString, "C"},
      {"date_modified", V::kString, "C"},
  };
  const auto& schema = ScriptKind().resource.Schema;
  for (const auto& row : rows) {
    ASSERT_EQ(schema.count(row.name), 1u) << row.name;
    const auto& s = schema.at(row.name);
    EXPECT_EQ(s.Type, row.type) << row.name;
    EXPECT_EQ(testing::FlagsOf(s), row.flags) << row.name;
  }
  EXPECT_EQ(schema.size(), std::size(rows));
  EXPECT_TRUE(ScriptKind().resource.Importer);
}

TEST(StartupScriptSchema, UpdateRulesAreWellFormed) {
  EXPECT_EQ(tfsdk::schema::CheckUpdateRules(resourceNimboStartupScript()).message(), "");
}

// No text is refused at validation: an empty text is sent at creation,
// where the service judges it (an update that empties one fails, below).
TEST(StartupScriptSchema, EmptyTextsAreAcceptedAtValidation) {
  const auto& r = ScriptKind().resource;
  EXPECT_FALSE(r.ValidateResource);
  EXPECT_FALSE(r.CustomizeDiff);
  for (const auto& [name, s] : r.Schema) EXPECT_FALSE(s.ValidateFunc) << name;
}

TEST(StartupScriptPlans, UpdatesKeepWhatTheyCannotChange) {
  // A script's type left out keeps the service's choice; a new text plans
  // the modification date unknown and nothing else.
  const Kind& k = ScriptKind();
  const Attrs stored = {{"id", S("7")},      {"name", S("boot")},      {"script", S("echo a")},
                        {"type", S("boot")}, {"date_created", S("c")}, {"date_modified", S("m")}};
  auto plan = tfsdk::schema::PlanChange(k.schema, k.Object(stored),
                                        k.Object({{"name", S("boot")}, {"script", S("echo b")}}),
                                        &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_TRUE(plan->requires_replace.empty());
  EXPECT_EQ(plan->planned.Get("type"), S("boot"));
  EXPECT_EQ(plan->planned.Get("date_created"), S("c"));
  EXPECT_FALSE(plan->planned.Get("date_modified").IsKnown());

  // Another type replaces the script.
  plan = tfsdk::schema::PlanChange(
      k.schema, k.Object(stored),
      k.Object({{"name", S("boot")}, {"script", S("echo a")}, {"type", S("pxe")}}), &k.resource);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_EQ(plan->requires_replace.size(), 1u);
}

class StartupScriptCallbacks : public testing::ServerTest {};

TEST_F(StartupScriptCallbacks, StartupScriptLifecycle) {
  const auto& r = ScriptKind().resource;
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

  ResourceData pxe =
      ScriptKind().ForCreate({{"name", S("boot")}, {"script", S("echo hi")}, {"type", S("pxe")}});
  ASSERT_FALSE(Run(r.Create, pxe));
  EXPECT_EQ(server_.received()[2].body, "name=boot&script=echo+hi&type=pxe");

  ResourceData u =
      ScriptKind().ForUpdate({{"name", S("boot")}, {"script", S("echo hi")}, {"type", S("boot")}},
                             {{"name", S("boot")}, {"script", S("echo new")}}, "3");
  ASSERT_FALSE(Run(r.Update, u));
  EXPECT_EQ(Body("/v1/startupscript/update"), "SCRIPTID=3&name=boot&script=echo+new");

  ResourceData del = ScriptKind().Stored({}, "3");
  ASSERT_FALSE(Run(r.Delete, del));
  EXPECT_EQ(Body("/v1/startupscript/destroy"), "SCRIPTID=3");
}

TEST_F(StartupScriptCallbacks, ReadDropsAScriptGoneFromTheList) {
  server_.SetReply("/v1/startupscript/list", {200, "[]"});
  ResourceData d = ScriptKind().Stored({}, "gone");
  EXPECT_FALSE(Run(ScriptKind().resource.Read, d));
  EXPECT_EQ(d.Id(), "");
}

TEST_F(StartupScriptCallbacks, FailureMessages) {
  const Attrs script = {{"name", S("n")}, {"script", S("echo")}};
  auto create = [](const auto& r) { return r.Create; };
  auto read = [](const auto& r) { return r.Read; };
  auto update = [](const auto& r) { return r.Update; };
  auto del = [](const auto& r) { return r.Delete; };
  struct Row {
    std::function<tfsdk::schema::CrudFunc(const tfsdk::schema::Resource&)> fn;
    std::string path;
    std::string message;
  } rows[] = {
      {create, "/v1/startupscript/create", "Error creating startup script: boom"},
      {read, "/v1/startupscript/list", "Error getting startup scripts: boom"},
      {update, "/v1/startupscript/update", "Error updating startup script (x1): boom"},
      {del, "/v1/startupscript/destroy", "Error destroying startup script (x1): boom"},
  };
  for (const auto& row : rows) {
    server_.SetReply(row.path, {500, "boom"});
    ResourceData d = ScriptKind().ForUpdate(script, script, "x1");
    EXPECT_EQ(Run(row.fn(ScriptKind().resource), d).message(), row.message) << row.path;
    server_.SetReply(row.path, {200, ""});
  }
}

// An update leaves an empty script out and the service keeps the old one,
// so emptying it in place fails before any request.
TEST_F(StartupScriptCallbacks, UpdatesRefuseToEmptyATextBeforeSending) {
  server_.SetReply("/v1/startupscript/list", {200, "[]"});
  ResourceData d = ScriptKind().ForUpdate({{"name", S("boot")}, {"script", S("echo")}},
                                          {{"name", S("boot")}, {"script", S("")}}, "x1");
  EXPECT_EQ(Run(ScriptKind().resource.Update, d).message(),
            "Error updating startup script (x1): `script` cannot be emptied in place, the service "
            "would keep the old script; replace the object instead (terraform apply -replace)");
  EXPECT_TRUE(server_.received().empty());
}

}  // namespace
}  // namespace nimbo
