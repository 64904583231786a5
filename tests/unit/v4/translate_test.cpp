// The translation between the old protocol's shapes and values: raw
// configurations, flat maps with unknowns, set keys, diffs, and the old
// provider calls over a small provider definition.
#include <gtest/gtest.h>

#include <atomic>

#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/serve/v4/translate.h"

namespace tfsdk::serve::v4 {
namespace {

using schema::Type;
using schema::Value;
using schema::WireAttribute;
using schema::WireBlock;
using schema::WireNestedBlock;

// A std::string copy of the marker, so that it can be used directly in flat maps, attribute diffs
// and S().
const std::string kUnknown(kUnknownMarker);

// The type is JSON text, so a primitive needs its own quotes, "\"string\"", and a collection is an
// array such as ["set","number"]. Everything is optional, which lets each case set only the
// attributes it is about.
WireAttribute Attr(const std::string& name, const std::string& type, bool computed = false) {
  WireAttribute a;
  a.name = name;
  a.type_json = type;
  a.optional = true;
  a.computed = computed;
  return a;
}

// Covers each primitive, a map, a set, a list and a nested block. "size" exists both at the top
// and inside "disk", so a translation that lost track of its path would mix them up.
WireBlock TestBlock() {
  WireBlock b;
  b.attributes = {Attr("name", "\"string\""), Attr("size", "\"number\""), Attr("on", "\"bool\""),
                  Attr("tags", "[\"map\",\"string\"]"), Attr("ports", "[\"set\",\"number\"]"),
                  Attr("ips", "[\"list\",\"string\"]", true)};
  WireNestedBlock disk;
  disk.type_name = "disk";
  disk.nesting = WireNestedBlock::Nesting::kList;
  disk.block.attributes = {Attr("size", "\"number\"")};
  b.block_types = {disk};
  return b;
}

// Raw configuration values arrive as interfaces that name their dynamic type, and this helper and
// the next ones build that form. An unknown value has no type of its own here: it is S(kUnknown),
// whatever the schema expects.
gob::Value S(const std::string& s) {
  return gob::Value::Interface("string", gob::StringType(), gob::Value::String(s));
}
gob::Value I(int64_t i) {
  return gob::Value::Interface("int", gob::IntType(), gob::Value::Int(i));
}
gob::Value B(bool b) {
  return gob::Value::Interface("bool", gob::BoolType(), gob::Value::Bool(b));
}
// The element type can be null because these values go straight to the translation and are not
// encoded in these tests.
gob::Value L(std::vector<gob::Value> items) {
  return gob::Value::Interface("[]interface {}", nullptr, gob::Value::List(std::move(items)));
}
// Returns a bare map, not one wrapped in an interface, as it serves both as the whole
// configuration and as an element of L(). The entries are taken by value so that their values can
// be moved out.
gob::Value M(std::vector<std::pair<std::string, gob::Value>> entries) {
  gob::Value m = gob::Value::EmptyMap();
  for (auto& [k, v] : entries) m.Put(gob::Value::String(k), std::move(v));
  return m;
}

// The keys are pinned as literal numbers because they become part of attribute names in flat
// state, as in "ports.<key>". A change in the serialization would rename the elements of every
// set.
TEST(Translate, SetElementKeysAreTheCrcOfTheSerialization) {
  EXPECT_EQ(SetElementKey(Value::String("a")), "2352259389");
  Type rule = Type::Object({{"port", Type::Number()}, {"protocol", Type::String()}});
  EXPECT_EQ(SetElementKey(Value::Object(rule, {{"port", Value::Int(80)},
                                               {"protocol", Value::String("tcp")}})),
            "526444469");
  // An element that is not fully known gets a key starting with '~', which cannot be confused with
  // a decimal one.
  EXPECT_EQ(SetElementKey(Value::Unknown(Type::String()))[0], '~');
}

TEST(Translate, RawConfigurationsBecomeValues) {
  const WireBlock block = TestBlock();
  struct Case {
    const char* name;
    gob::Value config;
    std::string attr;
    Value want;
  };
  const Type disk = Type::Object({{"size", Type::Number()}});
  // The schema decides the result, not the type that arrives: I(7) for a string gives "7", and
  // S("25") for a number gives 25. The same goes for shape: a one-element list holding a map
  // becomes a map for "tags" but stays a list for "disk". Something absent becomes a typed null if
  // it is an attribute and an empty list if it is a block. An unknown in place of a whole
  // collection makes the collection unknown; inside one, only that element.
  const Case cases[] = {
      {"string", M({{"name", S("web")}}), "name", Value::String("web")},
      {"int into string", M({{"name", I(7)}}), "name", Value::String("7")},
      {"int", M({{"size", I(25)}}), "size", Value::Int(25)},
      {"interpolated number", M({{"size", S("25")}}), "size", Value::Int(25)},
      {"bool", M({{"on", B(true)}}), "on", Value::Bool(true)},
      {"interpolated bool", M({{"on", S("false")}}), "on", Value::Bool(false)},
      {"unknown", M({{"name", S(kUnknown)}}), "name", Value::Unknown(Type::String())},
      {"absent", M({}), "name", Value::Null(Type::String())},
      {"map literal as a list of maps", M({{"tags", L({M({{"a", S("b")}})})}}), "tags",
       Value::Map(Type::String(), {{"a", Value::String("b")}})},
      {"unknown list", M({{"ports", S(kUnknown)}}), "ports", Value::Unknown(Type::Set(Type::Number()))},
      {"unknown element", M({{"ports", L({I(1), S(kUnknown)})}}), "ports",
       Value::Set(Type::Number(), {Value::Int(1), Value::Unknown(Type::Number())})},
      {"block", M({{"disk", L({M({{"size", I(10)}})})}}), "disk",
       Value::List(disk, {Value::Object(disk, {{"size", Value::Int(10)}})})},
      {"absent block", M({}), "disk", Value::List(disk, {})},
  };
  for (const Case& c : cases) {
    auto v = ConfigValue(c.config, block);
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message();
    EXPECT_EQ(v->Get(c.attr), c.want) << c.name;
  }
  // A string is accepted for a number only if it parses as one. The message starts with the
  // attribute's path, so the user can see which argument is meant.
  auto bad = ConfigValue(M({{"size", S("ten")}}), block);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "size: a number is required, got \"ten\"");
  // A nil configuration is accepted and is not an error.
  EXPECT_TRUE(ConfigValue(gob::Value::Nil(), block).ok());
}

TEST(Translate, FlatFormsRoundTripWithUnknowns) {
  const WireBlock block = TestBlock();
  const Type type = BlockType(block);
  const Type disk = Type::Object({{"size", Type::Number()}});
  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    Flat want;
  };
  // Lists and sets store their length under "#", maps under "%". Elements follow by index, by set
  // key or by map key; a map key is taken whole, so "k.x" gives "tags.k.x" and has to survive the
  // way back despite its dot. An unknown collection is only its count key holding the marker.
  // Attributes that are not set have no entry at all, whereas an empty block still writes "disk.#"
  // = "0".
  const Case cases[] = {
      {"primitives",
       {{"name", Value::String("a.b")}, {"size", Value::Float(1.5)}, {"on", Value::Bool(true)}},
       {{"name", "a.b"}, {"size", "1.5"}, {"on", "true"}, {"disk.#", "0"}}},
      {"collections",
       {{"tags", Value::Map(Type::String(), {{"k.x", Value::String("v")}})},
        {"ports", Value::Set(Type::Number(), {Value::Int(80)})},
        {"ips", Value::List(Type::String(), {Value::String("1.2.3.4")})},
        {"disk", Value::List(disk, {Value::Object(disk, {{"size", Value::Int(10)}})})}},
       {{"tags.%", "1"}, {"tags.k.x", "v"}, {"ports.#", "1"},
        {"ports." + SetElementKey(Value::Int(80)), "80"}, {"ips.#", "1"}, {"ips.0", "1.2.3.4"},
        {"disk.#", "1"}, {"disk.0.size", "10"}}},
      {"unknowns",
       {{"name", Value::Unknown(Type::String())},
        {"ips", Value::Unknown(Type::List(Type::String()))},
        {"tags", Value::Unknown(Type::Map(Type::String()))},
        {"disk", Value::List(disk, {Value::Object(disk, {{"size", Value::Unknown(Type::Number())}})})}},
       {{"name", kUnknown}, {"ips.#", kUnknown}, {"tags.%", kUnknown}, {"disk.#", "1"},
        {"disk.0.size", kUnknown}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, Value> attrs = c.attrs;
    // A block with no entries is an empty list, not null. Leaving it unset would not match the
    // "disk.#" of "0" expected by the first case.
    if (!attrs.count("disk")) attrs["disk"] = Value::List(disk, {});
    Value v = Value::Object(type, attrs);
    Flat flat = Flatten(v, block);
    EXPECT_EQ(flat, c.want) << c.name;
    // Going back uses only the type, so the flat keys must carry everything else: a count of "0"
    // has to yield an empty collection, and a missing key a value equal to the one that was never
    // set.
    auto back = Unflatten(flat, type);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().message();
    EXPECT_EQ(*back, v) << c.name;
  }
}

TEST(Translate, FlatDiffs) {
  struct Case {
    const char* name;
    Flat prior, planned;
    std::map<std::string, AttrDiff> want;
  };
  // Equal values produce no entry. An unknown planned value sets new_computed and leaves the new
  // text empty, so the marker itself does not reach the diff; a key missing from the plan sets the
  // next flag. "id" is left out even when it changes from "1" to unknown.
  const Case cases[] = {
      {"same", {{"id", "1"}, {"a", "x"}}, {{"id", "1"}, {"a", "x"}}, {}},
      {"changed", {{"a", "x"}}, {{"a", "y"}}, {{"a", AttrDiff{"x", "y"}}}},
      {"added", {}, {{"a", "y"}}, {{"a", AttrDiff{"", "y"}}}},
      {"unknown", {{"a", "x"}}, {{"a", kUnknown}}, {{"a", AttrDiff{"x", "", true}}}},
      {"removed", {{"a", "x"}}, {}, {{"a", AttrDiff{"x", "", false, true}}}},
      {"id is the host's", {{"id", "1"}}, {{"id", kUnknown}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DiffFlat(c.prior, c.planned), c.want) << c.name;
}

// A provider with one resource: name forces replacement, label updates in
// place, serial is computed; Read forgets objects named "gone".
schema::Provider TestProvider(std::atomic<int>* next_id) {
  using schema::ResourceData;
  schema::Resource thing;
  thing.Schema["name"] = {.Type = schema::ValueType::kString, .Required = true, .ForceNew = true};
  thing.Schema["label"] = {.Type = schema::ValueType::kString, .Optional = true};
  thing.Schema["serial"] = {.Type = schema::ValueType::kInt, .Computed = true};
  // The counter is captured by pointer, so it must outlive the provider; the tests declare it
  // first for that reason. Ids run t1, t2 and so on, which makes them predictable.
  thing.Create = [next_id](ResourceData& d, const schema::Meta&) -> Error {
    // The id is set before the failure is returned. A create named "fails" thus reports an error
    // for an object that already has an id, the situation in which the state must be kept.
    d.SetId("t" + std::to_string((*next_id)++));
    (void)d.Set("serial", Value::Int(1));
    if (d.GetString("name") == "fails") return Error::New("the create failed");
    return Error();
  };
  thing.Read = [](ResourceData& d, const schema::Meta&) -> Error {
    // Clearing the id is how Read says that the object no longer exists.
    if (d.GetString("name") == "gone") d.SetId("");
    return Error();
  };
  // Update does nothing, so the new label seen after an update comes from the planned values and
  // not from this function.
  thing.Update = [](ResourceData&, const schema::Meta&) { return Error(); };
  thing.Delete = [](ResourceData&, const schema::Meta&) { return Error(); };
  thing.Importer = true;
  schema::Provider p;
  p.ResourcesMap["test_thing"] = thing;
  return p;
}

// An empty label is left out of the map altogether, so the configuration has no such argument,
// which differs from setting it to "".
gob::Value ThingConfig(const std::string& name, const std::string& label = "") {
  std::vector<std::pair<std::string, gob::Value>> e = {{"name", S(name)}};
  if (!label.empty()) e.push_back({"label", S(label)});
  return M(e);
}

TEST(Translate, ProviderCallsCreateUpdateReplaceAndRead) {
  std::atomic<int> next_id{1};
  ProviderV4 p(schema::NewProviderServer(TestProvider(&next_id)));

  // An empty InstanceState means that there is no object yet, so the diff is for a create.
  auto create = p.Diff("test_thing", InstanceState{}, ThingConfig("a"));
  ASSERT_EQ(create.error, "");
  ASSERT_TRUE(create.diff);
  // The last flag comes from ForceNew and is set on a create too, not only when an existing name
  // changes.
  EXPECT_EQ(create.diff->attributes.at("name"), (AttrDiff{"", "a", false, false, true}));
  EXPECT_TRUE(create.diff->attributes.at("serial").new_computed);
  // The id will be new, yet it is not listed, in line with the rule DiffFlat follows.
  EXPECT_FALSE(create.diff->attributes.count("id"));

  auto created = p.Apply("test_thing", InstanceState{}, *create.diff);
  ASSERT_EQ(created.error, "");
  ASSERT_TRUE(created.state);
  EXPECT_EQ(created.state->id, "t1");
  EXPECT_EQ(created.state->attributes,
            (Flat{{"id", "t1"}, {"name", "a"}, {"serial", "1"}}));

  // For an unchanged object the computed serial keeps its stored "1". Were it planned as unknown
  // again, every run would show a change.
  EXPECT_FALSE(p.Diff("test_thing", *created.state, ThingConfig("a")).diff);  // no change

  // Only the label appears, and without the replacement flag; the name is unchanged and so is
  // absent, and applying the diff keeps id t1.
  auto update = p.Diff("test_thing", *created.state, ThingConfig("a", "l"));
  ASSERT_TRUE(update.diff);
  EXPECT_EQ(update.diff->attributes.size(), 1u);
  EXPECT_EQ(update.diff->attributes.at("label"), (AttrDiff{"", "l"}));
  auto updated = p.Apply("test_thing", *created.state, *update.diff);
  ASSERT_TRUE(updated.state);
  EXPECT_EQ(updated.state->attributes.at("label"), "l");
  EXPECT_EQ(updated.state->id, "t1");

  // A replacement is the create's diff, with the old values shown.
  auto replace = p.Diff("test_thing", *updated.state, ThingConfig("b", "l"));
  ASSERT_TRUE(replace.diff);
  // The new name forces a replacement, so everything is listed as for a create: the label shows up
  // as "l" to "l" although it stays the same, and serial is unknown again because a new object
  // will get its own.
  EXPECT_EQ(replace.diff->attributes.at("name"), (AttrDiff{"a", "b", false, false, true}));
  EXPECT_EQ(replace.diff->attributes.at("label"), (AttrDiff{"l", "l"}));
  EXPECT_TRUE(replace.diff->attributes.at("serial").new_computed);

  // A destroy-only diff: no state comes back.
  InstanceDiff destroy;
  destroy.destroy = true;
  auto destroyed = p.Apply("test_thing", *updated.state, destroy);
  EXPECT_EQ(destroyed.error, "");
  EXPECT_FALSE(destroyed.state);

  auto refreshed = p.Refresh("test_thing", *updated.state);
  ASSERT_TRUE(refreshed.state);
  EXPECT_EQ(refreshed.state->attributes, updated.state->attributes);
  // Read sees the name "gone", clears the id, and Refresh answers with no state. It works on a
  // copy, so the state used above is untouched.
  InstanceState gone = *updated.state;
  gone.attributes["name"] = "gone";
  EXPECT_FALSE(p.Refresh("test_thing", gone).state);
}

TEST(Translate, FailedCreateIsTaintedAndErrorsKeepTheirText) {
  std::atomic<int> next_id{1};
  ProviderV4 p(schema::NewProviderServer(TestProvider(&next_id)));
  auto diff = p.Diff("test_thing", InstanceState{}, ThingConfig("fails"));
  ASSERT_TRUE(diff.diff);
  auto r = p.Apply("test_thing", InstanceState{}, *diff.diff);
  // Error and state come back together. Returning only the error would lose track of t1; the
  // tainted mark records that the object exists but was not completed.
  EXPECT_EQ(r.error, "the create failed");
  ASSERT_TRUE(r.state);
  EXPECT_TRUE(r.state->tainted);
  EXPECT_EQ(r.state->id, "t1");

  auto v = p.ValidateResource("test_thing", M({}));
  ASSERT_EQ(v.errors.size(), 1u);
  // The text joins the attribute path, the summary and the detail with ": ", because the old
  // protocol carries an error as one plain string.
  EXPECT_EQ(v.errors[0],
            "name: Missing required argument: The argument \"name\" is required, but no "
            "definition was found.");
  // An unknown value satisfies Required: the argument was given, its value is just not known yet.
  EXPECT_EQ(p.ValidateResource("test_thing", ThingConfig(kUnknown)).errors.size(), 0u);
  EXPECT_EQ(p.ValidateResource("test_nothing", M({})).errors,
            std::vector<std::string>{"Provider doesn't support resource: test_nothing"});

  // Import returns a list of states. Each names its resource type in ephemeral_type, which is
  // checked here together with the id that was passed in.
  auto imported = p.Import("test_thing", "t9");
  ASSERT_EQ(imported.states.size(), 1u);
  EXPECT_EQ(imported.states[0].id, "t9");
  EXPECT_EQ(imported.states[0].ephemeral_type, "test_thing");
}

}  // namespace
}  // namespace tfsdk::serve::v4
