// Argument and reply structures of the provider service. Our own type
// definitions carry only the fields we fill; the host matches fields by name.
#include "tfsdk/serve/v4/provider_rpc.h"

#include <charconv>

namespace tfsdk::serve::v4 {
namespace {

using gob::Value;

// The error structure inside replies, also the element of the validation error list. It is built
// once, on first use, as are the other cached types here; C++ makes that initialization
// thread-safe, which matters because calls run concurrently.
gob::TypeRef BasicErrorType() {
  static const gob::TypeRef t = gob::StructType("BasicError", {{"Message", gob::StringType()}});
  return t;
}
gob::TypeRef MapStringString() {
  static const gob::TypeRef t =
      gob::MapType(gob::StringType(), gob::StringType(), "map[string]string");
  return t;
}
// The values are interfaces, so each must name its concrete type when sent; MetaValue wraps them
// for this.
gob::TypeRef MapStringInterface() {
  static const gob::TypeRef t =
      gob::MapType(gob::StringType(), gob::InterfaceType(), "map[string]interface {}");
  return t;
}
// The field names here must stay the same as those DiffToGob sets and DiffFromGob reads.
gob::TypeRef AttrDiffType() {
  static const gob::TypeRef t = gob::StructType(
      "ResourceAttrDiff", {{"Old", gob::StringType()},
                           {"New", gob::StringType()},
                           {"NewComputed", gob::BoolType()},
                           {"NewRemoved", gob::BoolType()},
                           {"RequiresNew", gob::BoolType()},
                           {"Sensitive", gob::BoolType()}});
  return t;
}

// Builds a new type at every call, as do WithState and WithDiff; the functions generated below
// keep the result in a static, so each reply type is built once.
gob::TypeRef ErrorOnly(const char* name) {
  return gob::StructType(name, {{"Error", BasicErrorType()}});
}
gob::TypeRef WithState(const char* name) {
  return gob::StructType(name, {{"State", InstanceStateType()}, {"Error", BasicErrorType()}});
}
gob::TypeRef WithDiff(const char* name) {
  return gob::StructType(name, {{"Diff", InstanceDiffType()}, {"Error", BasicErrorType()}});
}

// Validation has no single Error field: its messages travel as two lists, which MessagesReply
// fills.
gob::TypeRef ValidateResponseType() {
  static const gob::TypeRef t = gob::StructType(
      "ResourceProviderValidateResponse",
      {{"Warnings", gob::SliceType(gob::StringType(), "[]string")},
       {"Errors", gob::SliceType(BasicErrorType(), "[]*BasicError")}});
  return t;
}

// Defines a function that builds its type on the first call and returns the same one afterwards.
// Expressions with commas work as the macro's argument because the commas sit inside parentheses.
#define TFSDK_V4_TYPE(fn, expr)        \
  gob::TypeRef fn() {                  \
    static const gob::TypeRef t = expr; \
    return t;                          \
  }
TFSDK_V4_TYPE(ConfigureResponseType, ErrorOnly("ResourceProviderConfigureResponse"))
TFSDK_V4_TYPE(InputResponseType, ErrorOnly("ResourceProviderInputResponse"))
TFSDK_V4_TYPE(StopResponseType, ErrorOnly("ResourceProviderStopResponse"))
TFSDK_V4_TYPE(GetSchemaResponseType, ErrorOnly("ResourceProviderGetSchemaResponse"))
TFSDK_V4_TYPE(ApplyResponseType, WithState("ResourceProviderApplyResponse"))
TFSDK_V4_TYPE(RefreshResponseType, WithState("ResourceProviderRefreshResponse"))
TFSDK_V4_TYPE(ReadDataApplyResponseType, WithState("ResourceProviderReadDataApplyResponse"))
TFSDK_V4_TYPE(DiffResponseType, WithDiff("ResourceProviderDiffResponse"))
TFSDK_V4_TYPE(ReadDataDiffResponseType, WithDiff("ResourceProviderReadDataDiffResponse"))
TFSDK_V4_TYPE(ImportResponseType,
              gob::StructType("ResourceProviderImportStateResponse",
                              {{"State", gob::SliceType(InstanceStateType(), "[]*InstanceState")},
                               {"Error", BasicErrorType()}}))
TFSDK_V4_TYPE(ResourceTypesType,
              gob::SliceType(gob::StructType("ResourceType", {{"Name", gob::StringType()},
                                                              {"Importable", gob::BoolType()},
                                                              {"SchemaAvailable", gob::BoolType()}}),
                             "[]ResourceType"))
TFSDK_V4_TYPE(DataSourcesType,
              gob::SliceType(gob::StructType("DataSource", {{"Name", gob::StringType()},
                                                            {"SchemaAvailable", gob::BoolType()}}),
                             "[]DataSource"))
#undef TFSDK_V4_TYPE

Value ErrorValue(const std::string& message) {
  // Callers set Error whether or not the call failed, so an empty message has to become nil, which
  // means success.
  if (message.empty()) return Value::Nil();
  return Value::Struct().Set("Message", Value::String(message));
}

// A map value keeps its entries flat in items, key then value: {"a": "1", "b": "2"} is a, 1, b, 2.
// The loop steps by two, and its bound leaves out a key without a value. A repeated key keeps the
// last value, and a missing map gives an empty one.
std::map<std::string, std::string> StringMap(const Value* v) {
  std::map<std::string, std::string> out;
  if (v == nullptr) return out;
  const Value& m = v->Unwrapped();
  for (size_t n = 0; n + 1 < m.items.size(); n += 2) {
    out[m.items[n].Unwrapped().s] = m.items[n + 1].Unwrapped().s;
  }
  return out;
}

// Meta values we can read back: strings, and numbers that a trip through
// the state file made of them.
std::map<std::string, std::string> MetaMap(const Value* v) {
  std::map<std::string, std::string> out;
  if (v == nullptr) return out;
  const Value& m = v->Unwrapped();
  for (size_t n = 0; n + 1 < m.items.size(); n += 2) {
    const Value& e = m.items[n + 1].Unwrapped();
    std::string text;
    switch (e.kind) {
      case Value::Kind::kString: text = e.s; break;
      case Value::Kind::kInt: text = std::to_string(e.i); break;
      case Value::Kind::kUint: text = std::to_string(e.u); break;
      // to_chars writes the shortest text that reads back as the same number, so a schema version
      // that came back as 2.0 becomes "2", which StoredState can parse.
      case Value::Kind::kFloat: {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e.f);
        if (ec == std::errc()) text.assign(buf, end);
        break;
      }
      // This continues the for loop, not the switch, so an entry of another kind is left out
      // altogether instead of being stored as empty text.
      default: continue;
    }
    out[m.items[n].Unwrapped().s] = text;
  }
  return out;
}

// An empty input still gives an empty map, unlike MetaValue, which gives nil.
Value StringMapValue(const std::map<std::string, std::string>& m) {
  Value v = Value::EmptyMap();
  for (const auto& [k, e] : m) v.Put(Value::String(k), Value::String(e));
  return v;
}

// Meta is declared as a map of interfaces, so each string is wrapped together with its type name
// and type. MetaMap undoes this by unwrapping.
Value MetaValue(const std::map<std::string, std::string>& m) {
  if (m.empty()) return Value::Nil();
  Value v = Value::EmptyMap();
  for (const auto& [k, e] : m) {
    v.Put(Value::String(k), Value::Interface("string", gob::StringType(), Value::String(e)));
  }
  return v;
}

// Gob omits fields that hold their zero value, so a missing field is read as false and not as an
// error.
bool BoolField(const Value& v, const char* name) {
  const Value* f = v.Field(name);
  return f != nullptr && f->b;
}

// Returns empty text for a missing field, for the same reason; callers cannot tell the two apart.
std::string StringField(const Value& v, const char* name) {
  const Value* f = v.Field(name);
  return f == nullptr ? "" : f->s;
}

// The configuration map inside a ResourceConfig (or nil).
Value ConfigOf(const Value* resource_config) {
  // A missing ResourceConfig and one without a Config field both give nil, so the provider calls
  // get a value in either case.
  if (resource_config == nullptr) return Value::Nil();
  const Value* c = resource_config->Field("Config");
  return c == nullptr ? Value::Nil() : *c;
}

// The type name of calls that carry an Info structure. The validate calls hold Type directly in
// the argument and do not use this.
std::string TypeOf(const Value& arg) {
  const Value* info = arg.Field("Info");
  return info == nullptr ? "" : StringField(*info, "Type");
}

// A reply with a type and no RPC error. Failures of the provider go into the Error field of the
// value, so at the RPC level such a call still succeeds.
RpcReply Reply(gob::TypeRef type, Value value) {
  RpcReply r;
  r.type = std::move(type);
  r.value = std::move(value);
  return r;
}

RpcReply MessagesReply(const Messages& m) {
  Value v = Value::Struct();
  std::vector<Value> warnings, errors;
  for (const auto& w : m.warnings) warnings.push_back(Value::String(w));
  // ErrorValue turns empty text into nil, which would put a nil entry in the error list; the
  // substitute text keeps the failure visible.
  for (const auto& e : m.errors) errors.push_back(ErrorValue(e.empty() ? "error" : e));
  v.Set("Warnings", Value::List(std::move(warnings)));
  v.Set("Errors", Value::List(std::move(errors)));
  return Reply(ValidateResponseType(), std::move(v));
}

// State and Error are independent: a failed apply can return both, and the host then records the
// state along with the error. Without a state the field stays unset, which is how a destroyed or
// vanished object is reported.
RpcReply StateReply(gob::TypeRef type, const ProviderV4::StateResult& r) {
  Value v = Value::Struct();
  if (r.state) v.Set("State", StateToGob(*r.state));
  v.Set("Error", ErrorValue(r.error));
  return Reply(std::move(type), std::move(v));
}

// An unset Diff without an error means that nothing has to change.
RpcReply DiffReply(gob::TypeRef type, const ProviderV4::DiffResult& r) {
  Value v = Value::Struct();
  if (r.diff) v.Set("Diff", DiffToGob(*r.diff));
  v.Set("Error", ErrorValue(r.error));
  return Reply(std::move(type), std::move(v));
}

}  // namespace

// Shared by the replies that carry one state and by the import reply, which carries a list of
// them. StateToGob must fill these same field names.
gob::TypeRef InstanceStateType() {
  static const gob::TypeRef t = gob::StructType(
      "InstanceState",
      {{"ID", gob::StringType()},
       {"Attributes", MapStringString()},
       {"Ephemeral", gob::StructType("EphemeralState", {{"ConnInfo", MapStringString()},
                                                        {"Type", gob::StringType()}})},
       {"Meta", MapStringInterface()},
       {"Tainted", gob::BoolType()}});
  return t;
}

// The attributes map uses the flat keys of the state, such as "disk.0.size", with one
// ResourceAttrDiff for each.
gob::TypeRef InstanceDiffType() {
  static const gob::TypeRef t = gob::StructType(
      "InstanceDiff", {{"Attributes", gob::MapType(gob::StringType(), AttrDiffType(),
                                                   "map[string]*ResourceAttrDiff")},
                       {"Destroy", gob::BoolType()},
                       {"DestroyDeposed", gob::BoolType()},
                       {"DestroyTainted", gob::BoolType()},
                       {"Meta", MapStringInterface()}});
  return t;
}

// Every field is optional: missing ones leave empty text, empty maps or false. An absent state is
// handled by the callers, which pass a default InstanceState, whose empty id means that no object
// exists. Of Ephemeral only the Type is read.
InstanceState StateFromGob(const Value& wrapped) {
  const Value& v = wrapped.Unwrapped();
  InstanceState s;
  s.id = StringField(v, "ID");
  s.attributes = StringMap(v.Field("Attributes"));
  s.meta = MetaMap(v.Field("Meta"));
  s.tainted = BoolField(v, "Tainted");
  if (const Value* e = v.Field("Ephemeral")) s.ephemeral_type = StringField(*e, "Type");
  return s;
}

InstanceDiff DiffFromGob(const Value& wrapped) {
  const Value& v = wrapped.Unwrapped();
  InstanceDiff d;
  if (const Value* attrs = v.Field("Attributes")) {
    // The same flat key and value pairs as in StringMap, here with a structure as each value.
    for (size_t n = 0; n + 1 < attrs->items.size(); n += 2) {
      const Value& a = attrs->items[n + 1];
      AttrDiff ad;
      ad.old_value = StringField(a, "Old");
      ad.new_value = StringField(a, "New");
      ad.new_computed = BoolField(a, "NewComputed");
      ad.new_removed = BoolField(a, "NewRemoved");
      ad.requires_new = BoolField(a, "RequiresNew");
      ad.sensitive = BoolField(a, "Sensitive");
      d.attributes[attrs->items[n].s] = std::move(ad);
    }
  }
  d.destroy = BoolField(v, "Destroy");
  d.destroy_deposed = BoolField(v, "DestroyDeposed");
  d.destroy_tainted = BoolField(v, "DestroyTainted");
  d.meta = MetaMap(v.Field("Meta"));
  return d;
}

// The reverse of StateFromGob. Meta becomes nil when empty, while Attributes stays an empty map.
Value StateToGob(const InstanceState& s) {
  Value v = Value::Struct();
  v.Set("ID", Value::String(s.id));
  v.Set("Attributes", StringMapValue(s.attributes));
  Value eph = Value::Struct();
  eph.Set("ConnInfo", Value::EmptyMap());
  eph.Set("Type", Value::String(s.ephemeral_type));
  v.Set("Ephemeral", std::move(eph));
  v.Set("Meta", MetaValue(s.meta));
  v.Set("Tainted", Value::Bool(s.tainted));
  return v;
}

// Writes all six flags and values of each attribute, so that DiffFromGob can rebuild the same
// InstanceDiff when the host sends the diff back for apply.
Value DiffToGob(const InstanceDiff& d) {
  Value attrs = Value::EmptyMap();
  for (const auto& [k, a] : d.attributes) {
    Value e = Value::Struct();
    e.Set("Old", Value::String(a.old_value));
    e.Set("New", Value::String(a.new_value));
    e.Set("NewComputed", Value::Bool(a.new_computed));
    e.Set("NewRemoved", Value::Bool(a.new_removed));
    e.Set("RequiresNew", Value::Bool(a.requires_new));
    e.Set("Sensitive", Value::Bool(a.sensitive));
    attrs.Put(Value::String(k), std::move(e));
  }
  Value v = Value::Struct();
  v.Set("Attributes", std::move(attrs));
  v.Set("Destroy", Value::Bool(d.destroy));
  v.Set("DestroyDeposed", Value::Bool(d.destroy_deposed));
  v.Set("DestroyTainted", Value::Bool(d.destroy_tainted));
  v.Set("Meta", MetaValue(d.meta));
  return v;
}

// The lambda holds its own shared_ptr, so the provider lives as long as any copy of the handler.
// Each branch decodes the argument, makes one provider call at most, and packs the answer in the
// type that belongs to the method.
RpcHandler ProviderHandler(std::shared_ptr<ProviderV4> provider) {
  return [provider](const std::string& method, const Value& wrapped) -> RpcReply {
    const Value& arg = wrapped.Unwrapped();
    if (method == "Plugin.Input") {
      return Reply(InputResponseType(), Value::Struct());  // nothing to ask: Config stays as it is
    }
    // The argument has a Config field holding a ResourceConfig, whose own Config field holds the
    // map; the two lookups are two different levels.
    if (method == "Plugin.Validate") return MessagesReply(provider->Validate(ConfigOf(arg.Field("Config"))));
    if (method == "Plugin.ValidateResource") {
      return MessagesReply(
          provider->ValidateResource(StringField(arg, "Type"), ConfigOf(arg.Field("Config"))));
    }
    if (method == "Plugin.ValidateDataSource") {
      return MessagesReply(
          provider->ValidateDataSource(StringField(arg, "Type"), ConfigOf(arg.Field("Config"))));
    }
    if (method == "Plugin.Configure") {
      Value v = Value::Struct();
      // Here the argument is itself the ResourceConfig, so one level of lookup is enough.
      v.Set("Error", ErrorValue(provider->Configure(ConfigOf(&arg))));
      return Reply(ConfigureResponseType(), std::move(v));
    }
    if (method == "Plugin.Diff") {
      // For a resource not yet created the state may be missing; the default one has an empty id,
      // which makes this a create.
      const Value* state = arg.Field("State");
      return DiffReply(DiffResponseType(),
                       provider->Diff(TypeOf(arg), state ? StateFromGob(*state) : InstanceState{},
                                      ConfigOf(arg.Field("Config"))));
    }
    if (method == "Plugin.Apply") {
      const Value* state = arg.Field("State");
      // A missing diff becomes an empty one, which changes no attribute and asks for no destroy.
      const Value* diff = arg.Field("Diff");
      return StateReply(ApplyResponseType(),
                        provider->Apply(TypeOf(arg), state ? StateFromGob(*state) : InstanceState{},
                                        diff ? DiffFromGob(*diff) : InstanceDiff{}));
    }
    if (method == "Plugin.Refresh") {
      const Value* state = arg.Field("State");
      return StateReply(RefreshResponseType(),
                        provider->Refresh(TypeOf(arg), state ? StateFromGob(*state) : InstanceState{}));
    }
    if (method == "Plugin.ImportState") {
      // One import may return several states, so State is a list here. It is sent even with an
      // error, holding the states converted before the failure.
      auto r = provider->Import(TypeOf(arg), StringField(arg, "Id"));
      Value v = Value::Struct();
      std::vector<Value> states;
      for (const auto& s : r.states) states.push_back(StateToGob(s));
      v.Set("State", Value::List(std::move(states)));
      v.Set("Error", ErrorValue(r.error));
      return Reply(ImportResponseType(), std::move(v));
    }
    if (method == "Plugin.ReadDataDiff") {
      return DiffReply(ReadDataDiffResponseType(),
                       provider->ReadDataDiff(TypeOf(arg), ConfigOf(arg.Field("Config"))));
    }
    if (method == "Plugin.ReadDataApply") {
      // The configuration is not sent again for this call; ReadDataApply rebuilds it from the
      // diff.
      const Value* diff = arg.Field("Diff");
      return StateReply(ReadDataApplyResponseType(),
                        provider->ReadDataApply(TypeOf(arg), diff ? DiffFromGob(*diff) : InstanceDiff{}));
    }
    if (method == "Plugin.Stop") {
      Value v = Value::Struct();
      v.Set("Error", ErrorValue(provider->Stop()));
      return Reply(StopResponseType(), std::move(v));
    }
    if (method == "Plugin.Resources") {
      std::vector<Value> list;
      for (const auto& name : provider->ResourceTypes()) {
        list.push_back(Value::Struct()
                           .Set("Name", Value::String(name))
                           .Set("Importable", Value::Bool(true))
                           .Set("SchemaAvailable", Value::Bool(false)));
      }
      return Reply(ResourceTypesType(), Value::List(std::move(list)));
    }
    if (method == "Plugin.DataSources") {
      std::vector<Value> list;
      for (const auto& name : provider->DataSourceTypes()) {
        // SchemaAvailable is left unset, and a missing boolean reads as false.
        list.push_back(Value::Struct().Set("Name", Value::String(name)));
      }
      return Reply(DataSourcesType(), Value::List(std::move(list)));
    }
    if (method == "Plugin.GetSchema") {
      Value v = Value::Struct();
      v.Set("Error", ErrorValue("this provider offers no schema over this protocol version"));
      return Reply(GetSchemaResponseType(), std::move(v));
    }
    // What comes here matched no method. "Apply" has no dot and is ill-formed, "Other.Apply" names
    // an unknown service, and "Plugin.Foo" an unknown method. These replies have no type, so they
    // fail at the RPC level, unlike errors reported by the provider.
    const size_t dot = method.rfind('.');
    if (dot == std::string::npos) return {"rpc: service/method request ill-formed: " + method};
    if (method.substr(0, dot) != "Plugin") return {"rpc: can't find service " + method};
    return {"rpc: can't find method " + method};
  };
}

}  // namespace tfsdk::serve::v4
