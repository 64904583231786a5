// tftest_thing: every attribute kind and flag, and a set of nested blocks.
#include "provider.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/plan_diff.h"
#include "tfsdk/schema/validators.h"
#include "tfsdk/quote.h"

namespace tftest {

using namespace tfsdk::schema;
using nlohmann::json;
using tfsdk::Error;

namespace {

// Used twice: ResourceThing declares the nested `rule` block with it, and Read derives the element
// type of the set from it, so the two cannot drift apart. A new field must also be carried through
// Record and Read to survive a round trip.
SchemaMap RuleSchema() {
  SchemaMap m;
  m["port"] = Schema{.Type = ValueType::kInt, .Required = true};
  m["proto"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("tcp")};
  m["rule_id"] = Schema{.Type = ValueType::kString, .Computed = true};
  return m;
}

// Builds the stored form of the configured attributes. It leaves out `status` and `serial`, which
// Create and Update must add before storing, because Read demands both keys.
json Record(const ResourceData& d) {
  json r;
  r["name"] = d.GetString("name");
  r["region"] = d.GetString("region");
  r["size"] = d.GetInt("size");
  r["ratio"] = d.GetFloat("ratio");
  r["enabled"] = d.GetBool("enabled");
  r["label"] = d.GetString("label");
  r["tier"] = d.GetString("tier");
  r["secret"] = d.GetString("secret");
  r["kind"] = d.GetString("kind");
  r["tags"] = d.GetStringMap("tags");
  r["aliases"] = d.GetStringList("aliases");
  r["groups"] = d.GetStringList("groups");
  json rules = json::array();
  const Value rule = d.Get("rule");
  for (const auto& e : rule.Elements()) {
    // A port for which AsInt64 gives no value is stored as 0.
    const int64_t port = e.Get("port").AsNumber().AsInt64().value_or(0);
    const std::string proto = e.Get("proto").AsString();
    // The rule ID is derived, not read from `d`: port 80 with "tcp" gives "r-80-tcp". An unchanged
    // rule therefore keeps its ID across updates, and a changed port or protocol yields a new one.
    rules.push_back(
        {{"port", port}, {"proto", proto}, {"rule_id", "r-" + std::to_string(port) + "-" + proto}});
  }
  r["rules"] = rules;
  return r;
}

Error Read(ResourceData& d, const Meta& meta) {
  auto rec = StoreOf(meta).Get("thing", d.Id());
  if (!rec.ok()) return Error::New("Error reading thing " + d.Id() + ": " + rec.error().message());
  if (!rec->has_value()) {
    tfsdk::Log("[WARN] Removing thing (" + d.Id() + ") because it is gone");
    d.SetId("");
    return Error();
  }
  const json& r = **rec;
  try {
    if (Error e = d.SetAll({
            {"name", r.at("name").get<std::string>()},
            {"region", r.at("region").get<std::string>()},
            {"size", r.at("size").get<int64_t>()},
            {"ratio", r.at("ratio").get<double>()},
            {"enabled", r.at("enabled").get<bool>()},
            {"label", r.at("label").get<std::string>()},
            {"tier", r.at("tier").get<std::string>()},
            {"secret", r.at("secret").get<std::string>()},
            {"kind", r.at("kind").get<std::string>()},
            {"status", r.at("status").get<std::string>()},
            {"serial", r.at("serial").get<int64_t>()},
        })) {
      return e;
    }
    if (Error e = d.Set("tags", r.at("tags").get<std::map<std::string, std::string>>())) {
      return Error::New("Error setting `tags`: " + tfsdk::ErrorStructText(e));
    }
    if (Error e = d.SetAll({{"aliases", r.at("aliases").get<std::vector<std::string>>()},
                            {"groups", r.at("groups").get<std::vector<std::string>>()}})) {
      return e;
    }
    const Type rule_type = ObjectType(RuleSchema());
    std::vector<Value> rules;
    for (const auto& x : r.at("rules")) {
      rules.push_back(Value::Object(
          rule_type, {{"port", Value::Int(x.at("port").get<int64_t>())},
                      {"proto", Value::String(x.at("proto").get<std::string>())},
                      {"rule_id", Value::String(x.at("rule_id").get<std::string>())}}));
    }
    if (Error e = d.Set("rule", Value::Set(rule_type, std::move(rules)))) {
      return Error::New("Error setting `rule`: " + tfsdk::ErrorStructText(e));
    }
  } catch (const std::exception& e) {
    return Error::New("Error reading thing " + d.Id() + ": broken record");
  }
  return Error();
}

Error Create(ResourceData& d, const Meta& meta) {
  json r = Record(d);
  // Fills in the computed label when none was given: a thing named "web" gets "label-of-web".
  if (r["label"].get<std::string>().empty()) r["label"] = "label-of-" + d.GetString("name");
  r["status"] = "ready";
  r["serial"] = 1;
  auto id = StoreOf(meta).Create("thing", r);
  if (!id.ok()) return Error::New("Error creating thing: " + id.error().message());
  d.SetId(*id);
  // Reading back puts the values made up here, such as the label, status, serial and rule IDs,
  // into `d`, which did not have them before.
  return Read(d, meta);
}

Error Update(ResourceData& d, const Meta& meta) {
  // A refused update changes nothing remotely.
  if (d.GetString("name") == "fail-update") return Error::New("update refused for " + d.Id());
  // The old record is needed for the two values that an update carries over, the label and the
  // serial.
  auto old = StoreOf(meta).Get("thing", d.Id());
  if (!old.ok() || !old->has_value())
    return Error::New("Error updating thing " + d.Id() + ": not found");
  // The record is built afresh from `d`, so whatever should outlive the update has to be copied
  // from the old one explicitly.
  json r = Record(d);
  // An unchanged or emptied label keeps the stored text. Renaming "web" to "db" thus leaves
  // "label-of-web" in place, since the label is derived from the name only in Create.
  if (!d.HasChange("label") || r["label"].get<std::string>().empty()) r["label"] = (**old)["label"];
  r["status"] = "ready";
  // Starting from the 1 written by Create, the first update stores 2, the next 3. CustomizeDiff in
  // ResourceThing relies on this moving with each update.
  r["serial"] = (**old)["serial"].get<int64_t>() + 1;
  if (Error e = StoreOf(meta).Put("thing", d.Id(), r))
    return Error::New("Error updating thing: " + e.message());
  return Read(d, meta);
}

Error Delete(ResourceData& d, const Meta& meta) {
  if (Error e = StoreOf(meta).Remove("thing", d.Id())) {
    return Error::New("Error deleting thing " + d.Id() + ": " + e.message());
  }
  return Error();
}

}  // namespace

Resource ResourceThing() {
  Resource r;
  r.Description = "A thing with every kind of attribute.";
  r.Schema["name"] =
      Schema{.Type = ValueType::kString, .Required = true, .ValidateFunc = NoZeroValues};
  r.Schema["region"] = Schema{.Type = ValueType::kString, .Required = true, .ForceNew = true};
  r.Schema["size"] = Schema{.Type = ValueType::kInt, .Optional = true};
  r.Schema["ratio"] = Schema{.Type = ValueType::kFloat, .Optional = true};
  r.Schema["enabled"] = Schema{.Type = ValueType::kBool, .Optional = true};
  // Optional and computed together: the user may set the label, and if not, the value chosen by
  // Create is accepted without showing up as a difference.
  r.Schema["label"] = Schema{.Type = ValueType::kString, .Optional = true, .Computed = true};
  r.Schema["tier"] =
      Schema{.Type = ValueType::kString, .Optional = true, .Default = Value::String("basic")};
  r.Schema["secret"] = Schema{.Type = ValueType::kString, .Optional = true, .Sensitive = true};
  r.Schema["kind"] = Schema{
      .Type = ValueType::kString,
      .Optional = true,
      .ValidateFunc = StringValidator([](const std::string& v, const std::string& key) {
        if (v == "a" || v == "b") return Error();
        return Error::New("the value " + Quote(v) + " given for " + Quote(key) + " is invalid");
      })};
  r.Schema["tags"] = Schema{.Type = ValueType::kMap, .Optional = true};
  r.Schema["aliases"] = Schema{.Type = ValueType::kList, .Optional = true, .MaxItems = 3};
  r.Schema["groups"] = Schema{.Type = ValueType::kSet, .Optional = true};
  r.Schema["status"] = Schema{.Type = ValueType::kString, .Computed = true};
  r.Schema["serial"] = Schema{.Type = ValueType::kInt, .Computed = true};
  Resource rule;
  rule.Schema = RuleSchema();
  r.Schema["rule"] = Schema{.Type = ValueType::kSet, .Optional = true, .Elem = ElemResource(rule)};
  r.Create = Create;
  r.Read = Read;
  r.Update = Update;
  r.Delete = Delete;
  // Read sets every attribute of this schema from the stored record, so an ID alone is enough to
  // rebuild the state.
  r.Importer = true;
  // Every update counts up the serial and sets the status again.
  r.CustomizeDiff = [](PlanDiff& diff) -> Error {
    // Marks the value as unknown in the plan. Otherwise the plan would promise the old serial, say
    // 1, while Update stores 2. A failure here is passed on before `status` is marked.
    if (Error e = diff.SetNewComputed("serial")) return e;
    return diff.SetNewComputed("status");
  };
  return r;
}

}  // namespace tftest
