// The old provider calls on top of the protocol-neutral ProviderServer.
#include <algorithm>
#include <functional>

#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/dynamic_value.h"
#include "tfsdk/serve/v4/translate.h"

namespace tfsdk::serve::v4 {

using schema::DecodeDynamicValue;
using schema::DynamicValue;
using schema::EncodeDynamicValue;
using schema::Type;
using schema::Value;
using schema::WireBlock;

namespace {

// Our keys in the Meta maps the host keeps for us.
constexpr const char* kMetaSchemaVersion = "schema_version";
// The provider's private data, kept in the meta of both states and diffs and handed back to the
// server on the next call.
constexpr const char* kMetaPrivate = "tfsdk_private";
constexpr const char* kMetaConfig = "tfsdk_config";  // hex msgpack, diff only

// Two lowercase digits per byte, high half first: byte 0x1f becomes "1f". Unhex reads the same
// form back.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a signed char of 0x80 or more would shift to a negative index into
  // digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Gives nothing for an odd length or for a character outside 0-9 and a-f, uppercase included.
// Apply then falls back to a config derived from the plan.
std::optional<std::string> Unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::string out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Joins the errors with newlines and drops warnings. An empty result means there was no error, and
// callers rely on that.
std::string Errors(const schema::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    if (d.severity != schema::Diagnostic::Severity::kError) continue;
    if (!out.empty()) out += "\n";
    out += DiagnosticText(d);
  }
  return out;
}

Messages ToMessages(const schema::Diagnostics& diags) {
  Messages m;
  for (const auto& d : diags) {
    (d.severity == schema::Diagnostic::Severity::kError ? m.errors : m.warnings)
        .push_back(DiagnosticText(d));
  }
  return m;
}

// Walks a flat key ("disk.0.size") through the schema to the flag of the
// attribute or block it belongs to.
bool KeyFlag(const WireBlock& block, std::string_view key,
             bool (*flag)(const schema::WireAttribute&), bool block_force_new) {
  // For "disk.0.size" the name is "disk" and the rest is "0.size"; the index is skipped and the
  // search goes on in the disk block with "size".
  const size_t dot = key.find('.');
  const std::string_view name = key.substr(0, dot);
  for (const auto& a : block.attributes) {
    // The rest of the key is ignored here, so "tags.%" and "tags.env" both get the flag of the
    // attribute tags.
    if (a.name == name) return flag(a);
  }
  for (const auto& b : block.block_types) {
    if (b.type_name != name) continue;
    // A block that forces replacement does so for each key below it, its count key "disk.#"
    // included, so this test comes before the key is taken further apart.
    if (block_force_new && b.force_new) return true;
    if (dot == std::string_view::npos) return false;
    std::string_view rest = key.substr(dot + 1);
    const size_t next = rest.find('.');  // the element index or hash
    // A key such as "disk.#" ends here: it belongs to the block itself and names no attribute
    // inside it.
    if (next == std::string_view::npos) return false;
    return KeyFlag(b.block, rest.substr(next + 1), flag, block_force_new);
  }
  return false;
}

bool KeyForceNew(const WireBlock& block, std::string_view key) {
  return KeyFlag(block, key, [](const schema::WireAttribute& a) { return a.force_new; }, true);
}

// Passes false for the block flag, since a block that forces replacement says nothing about
// whether its contents are sensitive.
bool KeySensitive(const WireBlock& block, std::string_view key) {
  return KeyFlag(block, key, [](const schema::WireAttribute& a) { return a.sensitive; }, false);
}

// Writes a schema path in the form of flat keys: the steps disk, 0, size become "disk.0.size".
// This lets UnderPrefix compare replacement paths with diff keys.
std::string FlatPrefix(const schema::AttributePath& path) {
  std::string out;
  for (const auto& step : path) {
    if (!out.empty()) out += ".";
    out += step.kind == schema::AttributePathStep::Kind::kElementKeyInt
               ? std::to_string(step.index)
               : step.name;
  }
  return out;
}

// The dot check keeps whole steps apart: "disk.1" covers "disk.1.size" but not "disk.10.size". The
// length is tested first so that the index after the prefix is within the key.
bool UnderPrefix(const std::string& key, const std::string& prefix) {
  return key == prefix || (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
                           key[prefix.size()] == '.');
}

// Unknown values as nulls: what a configuration without them holds.
Value UnknownsToNull(const Value& v) {
  // The null keeps the type of the unknown it replaces, so the rebuilt parent still fits its own
  // type.
  if (v.IsUnknown()) return Value::Null(v.type());
  if (v.IsNull()) return v;
  switch (v.type().kind()) {
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      std::vector<Value> out;
      for (const Value& e : v.Elements()) out.push_back(UnknownsToNull(e));
      // The element type is passed on explicitly because an empty collection has no element to
      // take it from.
      if (v.type().kind() == Type::Kind::kList) return Value::List(v.type().element(), out);
      if (v.type().kind() == Type::Kind::kSet) return Value::Set(v.type().element(), out);
      return Value::Tuple(v.type(), out);
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      std::map<std::string, Value> out;
      for (const auto& [k, e] : v.Attributes()) out.emplace(k, UnknownsToNull(e));
      if (v.type().kind() == Type::Kind::kMap) return Value::Map(v.type().element(), out);
      return Value::Object(v.type(), out);
    }
    default:
      return v;
  }
}

// What the newer host checks from the schema before it calls the provider
// (required arguments, block counts), with its texts; the old host leaves
// these checks to the provider.
void SchemaErrors(const WireBlock& block, const Value& obj, const std::string& path,
                  Messages* out) {
  // There is nothing to look into yet: a null object has no attributes, and an unknown one may
  // still turn out to have them.
  if (obj.IsNull() || obj.IsUnknown()) return;
  for (const auto& a : block.attributes) {
    const Value& v = obj.Get(a.name);
    // An unknown value passes, as the argument was given and its value is still to come.
    if (a.required && v.IsNull()) {
      out->errors.push_back(path + a.name + ": Missing required argument: The argument \"" +
                            a.name + "\" is required, but no definition was found.");
    }
  }
  for (const auto& b : block.block_types) {
    const Value& v = obj.Get(b.type_name);
    if (v.IsNull() || v.IsUnknown()) continue;
    const bool collection = b.nesting == schema::WireNestedBlock::Nesting::kList ||
                            b.nesting == schema::WireNestedBlock::Nesting::kSet;
    // Other nestings are checked as one object, so their path carries no index: "timeouts.create"
    // as against "disk.0.size".
    if (!collection) {
      SchemaErrors(b.block, v, path + b.type_name + ".", out);
      continue;
    }
    const auto n = static_cast<int64_t>(v.Elements().size());
    bool all_known = true;
    // One unknown element leaves the final number of blocks open, so neither limit is checked
    // then.
    for (const Value& e : v.Elements()) all_known = all_known && e.IsKnown();
    // A limit of 0 means no limit. With min_items 2, one known block is an error; with min_items
    // 0, an empty list passes.
    if (all_known && b.min_items > 0 && n < b.min_items) {
      out->errors.push_back(path + b.type_name + ": Insufficient " + b.type_name +
                            " blocks: At least " + std::to_string(b.min_items) + " \"" +
                            b.type_name + "\" blocks are required.");
    }
    if (all_known && b.max_items > 0 && n > b.max_items) {
      out->errors.push_back(path + b.type_name + ": Too many " + b.type_name +
                            " blocks: No more than " + std::to_string(b.max_items) + " \"" +
                            b.type_name + "\" blocks are allowed.");
    }
    int64_t i = 0;
    // Elements are numbered by position, for sets too, so the index in a message for a set is not
    // the element's hash.
    for (const Value& e : v.Elements()) {
      SchemaErrors(b.block, e, path + b.type_name + "." + std::to_string(i++) + ".", out);
    }
  }
}

// The provider's own checks run only when the schema checks found no error, so they need not
// handle a missing required argument. Their warnings are kept along with their errors.
Messages Checked(const WireBlock& block, const Value& config,
                 const std::function<schema::Diagnostics()>& provider_checks) {
  Messages m;
  SchemaErrors(block, config, "", &m);
  if (!m.errors.empty()) return m;
  return ToMessages(provider_checks());
}

// The diff merged into the stored attributes: what the host calls the
// planned state.
Flat Merge(const Flat& state, const InstanceDiff& diff) {
  // Keys the diff doesn't mention keep their stored value. With a=1, b=2, c=3 stored, a diff that
  // removes a and marks b computed gives b as the unknown marker and c=3.
  Flat out = state;
  for (const auto& [k, a] : diff.attributes) {
    // Removal is tested first, so it wins over a computed mark or a new value on the same entry.
    if (a.new_removed) {
      out.erase(k);
    } else if (a.new_computed) {
      out[k] = std::string(kUnknownMarker);
    } else {
      out[k] = a.new_value;
    }
  }
  return out;
}

// A missing key and an empty value look the same to the caller; both mean that nothing was stored.
std::string MetaOr(const std::map<std::string, std::string>& meta, const char* key) {
  auto it = meta.find(key);
  return it == meta.end() ? "" : it->second;
}

}  // namespace

ProviderV4::ProviderV4(std::shared_ptr<schema::ProviderServer> server) : server_(std::move(server)) {
  schema::GetSchemaResponse s = server_->GetSchema();
  provider_schema_ = s.provider;
  provider_type_ = BlockType(provider_schema_.block);
  for (auto& [name, w] : s.resource_schemas) {
    // The type has to be built before the next line moves the schema away.
    Type t = BlockType(w.block);
    resources_.emplace(name, Kind{std::move(w), std::move(t)});
  }
  for (auto& [name, w] : s.data_source_schemas) {
    Type t = BlockType(w.block);
    data_sources_.emplace(name, Kind{std::move(w), std::move(t)});
  }
}

// The returned pointer refers into the map given and stays valid as long as that entry does. The
// error is written only on a miss, so callers can pass their result's error field directly.
const ProviderV4::Kind* ProviderV4::Find(const std::map<std::string, Kind>& kinds,
                                         const std::string& type, const char* what,
                                         std::string* error) const {
  auto it = kinds.find(type);
  if (it != kinds.end()) return &it->second;
  *error = std::string("Provider doesn't support ") + what + ": " + type;
  return nullptr;
}

std::vector<std::string> ProviderV4::ResourceTypes() const {
  std::vector<std::string> out;
  for (const auto& [name, k] : resources_) out.push_back(name);
  return out;
}

std::vector<std::string> ProviderV4::DataSourceTypes() const {
  std::vector<std::string> out;
  for (const auto& [name, k] : data_sources_) out.push_back(name);
  return out;
}

Messages ProviderV4::Validate(const gob::Value& config) {
  auto cfg = ConfigValue(config, provider_schema_.block);
  if (!cfg) return Messages{{}, {cfg.error().message()}};
  // Of the server's answer only the diagnostics are used; a config it may have prepared is not
  // passed on.
  return Checked(provider_schema_.block, *cfg, [&] {
    return server_->PrepareProviderConfig(EncodeDynamicValue(*cfg)).diagnostics;
  });
}

Messages ProviderV4::ValidateResource(const std::string& type, const gob::Value& config) {
  std::string error;
  const Kind* k = Find(resources_, type, "resource", &error);
  if (!k) return Messages{{}, {error}};
  auto cfg = ConfigValue(config, k->schema.block);
  if (!cfg) return Messages{{}, {cfg.error().message()}};
  return Checked(k->schema.block, *cfg, [&] {
    return server_->ValidateResourceTypeConfig(type, EncodeDynamicValue(*cfg));
  });
}

Messages ProviderV4::ValidateDataSource(const std::string& type, const gob::Value& config) {
  std::string error;
  const Kind* k = Find(data_sources_, type, "data source", &error);
  if (!k) return Messages{{}, {error}};
  auto cfg = ConfigValue(config, k->schema.block);
  if (!cfg) return Messages{{}, {cfg.error().message()}};
  return Checked(k->schema.block, *cfg,
                 [&] { return server_->ValidateDataSourceConfig(type, EncodeDynamicValue(*cfg)); });
}

// An empty string means success. Warnings from the server are lost here, as the return value has
// room for error text alone.
std::string ProviderV4::Configure(const gob::Value& config) {
  auto cfg = ConfigValue(config, provider_schema_.block);
  if (!cfg) return cfg.error().message();
  return Errors(server_->Configure("0.11", EncodeDynamicValue(*cfg)));
}

// Turns the host's flat state into a typed value of the current schema, by way of the server's
// upgrade step. An empty id means the object doesn't exist and gives null, which Diff and Apply
// take as the sign of a create.
Result<Value> ProviderV4::StoredState(const std::string& type, const Kind& k,
                                      const InstanceState& state) {
  if (state.id.empty()) return Value::Null(k.type);
  schema::RawState raw;
  raw.flatmap = state.attributes;
  // A state may carry its id outside the attributes, so it is put back before the upgrade reads
  // them.
  if (raw.flatmap.find("id") == raw.flatmap.end()) raw.flatmap["id"] = state.id;
  int64_t version = 0;
  const std::string v = MetaOr(state.meta, kMetaSchemaVersion);
  // Without a stored version the state counts as version 0, which matches ToState leaving out the
  // version when it is 0. Text that isn't a number also reads as 0.
  if (!v.empty()) version = std::atoll(v.c_str());
  auto up = server_->UpgradeResourceState(type, version, raw);
  if (schema::HasError(up.diagnostics)) return Error::New(Errors(up.diagnostics));
  return DecodeDynamicValue(up.upgraded_state, k.type);
}

InstanceState ProviderV4::ToState(const Kind& k, const Value& v,
                                  const std::string& private_data) const {
  InstanceState s;
  s.attributes = Flatten(v, k.schema.block);
  s.id = v.Get("id").IsNull() ? "" : v.Get("id").AsString();
  // Keeps the id field and the id attribute equal, also when flattening left the attribute out.
  if (!s.id.empty()) s.attributes["id"] = s.id;
  if (k.schema.version > 0) s.meta[kMetaSchemaVersion] = std::to_string(k.schema.version);
  if (!private_data.empty()) s.meta[kMetaPrivate] = private_data;
  return s;
}

// Plans the change from the stored state, and plans a second time from null when the first plan
// asks to replace an existing object. The chosen plan is then flattened and compared with the old
// flat state to give the host its diff.
ProviderV4::DiffResult ProviderV4::Diff(const std::string& type, const InstanceState& state,
                                        const gob::Value& config) {
  DiffResult result;
  const Kind* k = Find(resources_, type, "resource", &result.error);
  if (!k) return result;
  auto prior = StoredState(type, *k, state);
  if (!prior) {
    result.error = prior.error().message();
    return result;
  }
  auto cfg = ConfigValue(config, k->schema.block);
  if (!cfg) {
    result.error = cfg.error().message();
    return result;
  }
  const std::string prior_private = MetaOr(state.meta, kMetaPrivate);
  // The config fills both the proposed state and the configuration argument; stored values are not
  // merged into it here.
  auto plan = [&](const Value& from,
                  const std::string& priv) -> Result<schema::PlanResourceChangeResponse> {
    auto resp = server_->PlanResourceChange(
        type, EncodeDynamicValue(from), EncodeDynamicValue(*cfg), EncodeDynamicValue(*cfg), priv);
    if (schema::HasError(resp.diagnostics)) return Error::New(Errors(resp.diagnostics));
    return resp;
  };
  auto first = plan(*prior, prior_private);
  if (!first) {
    result.error = first.error().message();
    return result;
  }
  auto planned = DecodeDynamicValue(first->planned_state, k->type);
  if (!planned) {
    result.error = planned.error().message();
    return result;
  }
  std::vector<std::string> replace_prefixes;
  // These come from the first plan, which compared with the real object. The second one starts
  // from null and its replacement paths are not read.
  for (const auto& p : first->requires_replace) replace_prefixes.push_back(FlatPrefix(p));
  std::string planned_private = first->planned_private;
  const bool replace = !prior->IsNull() && !replace_prefixes.empty();
  if (replace) {
    // A replacement is diffed as the create that follows the destroy.
    auto create = plan(Value::Null(k->type), "");
    if (!create) {
      result.error = create.error().message();
      return result;
    }
    auto created = DecodeDynamicValue(create->planned_state, k->type);
    if (!created) {
      result.error = created.error().message();
      return result;
    }
    planned = std::move(created);
    planned_private = create->planned_private;
  }

  // A create, and a replacement, are diffed against nothing (as the host
  // diffs the create that follows the destroy), with the old values shown.
  InstanceDiff diff;
  const bool create_like = prior->IsNull() || replace;
  const Flat prior_flat = Flatten(*prior, k->schema.block);
  diff.attributes = DiffFlat(create_like ? Flat{} : prior_flat, Flatten(*planned, k->schema.block));
  for (auto& [key, a] : diff.attributes) {
    a.sensitive = KeySensitive(k->schema.block, key);
    // An update in place leaves requires_new unset. Apply destroys and recreates an existing
    // object if a single key has it set.
    if (!create_like) continue;
    a.requires_new = KeyForceNew(k->schema.block, key);
    if (!replace) continue;
    if (auto old = prior_flat.find(key); old != prior_flat.end()) a.old_value = old->second;
    for (const auto& p : replace_prefixes) {
      // Adds replacements the server decided on while planning, which the schema's flags don't
      // show: the prefix "disk.0" marks "disk.0.size".
      if (UnderPrefix(key, p)) a.requires_new = true;
    }
  }
  diff.destroy_tainted = state.tainted;
  // A tainted object gets a diff even when no attribute changed, because it still has to be
  // replaced.
  if (diff.attributes.empty() && !diff.destroy_tainted) return result;  // no change
  // Apply is given a state and a diff but no config, so the config travels inside the diff.
  diff.meta[kMetaConfig] = Hex(schema::EncodeMsgpack(*cfg));
  if (!planned_private.empty()) diff.meta[kMetaPrivate] = planned_private;
  result.diff = std::move(diff);
  return result;
}

// Runs up to two server calls: a destroy if the diff asks for one or replaces an existing object,
// then a create or update from the merged attributes. A result without a state tells the host that
// no object is left.
ProviderV4::StateResult ProviderV4::Apply(const std::string& type, const InstanceState& state,
                                          const InstanceDiff& diff) {
  StateResult result;
  const Kind* k = Find(resources_, type, "resource", &result.error);
  if (!k) return result;
  auto prior = StoredState(type, *k, state);
  if (!prior) {
    result.error = prior.error().message();
    return result;
  }
  const std::string state_private = MetaOr(state.meta, kMetaPrivate);
  bool recreate = false;
  for (const auto& [key, a] : diff.attributes) recreate = recreate || a.requires_new;
  Flat base = state.attributes;
  // A create may also carry requires_new keys; the test for a prior object keeps it from being
  // sent a destroy first.
  if ((diff.destroy || recreate) && !prior->IsNull()) {
    auto resp = server_->ApplyResourceChange(
        type, EncodeDynamicValue(*prior), EncodeDynamicValue(Value::Null(k->type)),
        EncodeDynamicValue(Value::Null(k->type)), state_private);
    if (schema::HasError(resp.diagnostics)) {
      result.error = Errors(resp.diagnostics);
      // The object may still exist after a failed destroy, so the old state is returned and
      // nothing is created.
      result.state = state;
      return result;
    }
    if (diff.attributes.empty()) return result;  // destroyed
    // From here on a replacement is an ordinary create: no prior value, and no old attributes that
    // could leak into the plan.
    prior = Value::Null(k->type);
    base.clear();
  } else if (diff.destroy) {
    return result;
  }
  if (prior->IsNull()) base.clear();

  auto planned = Unflatten(Merge(base, diff), k->type);
  if (!planned) {
    result.error = planned.error().message();
    // Only an update has an object to keep. After the destroy half of a replacement, prior is null
    // and no state is returned.
    if (!prior->IsNull()) result.state = state;
    return result;
  }
  if (!prior->IsNull()) {
    // The host leaves the id out of the diff it applies.
    std::map<std::string, Value> attrs = planned->Attributes();
    attrs["id"] = prior->Get("id");
    planned = Value::Object(k->type, std::move(attrs));
  }
  // Starting point for when the diff holds no readable config: the plan with its unknowns as
  // nulls. The config stored by Diff replaces it if both the hex and the msgpack decode.
  Value config = UnknownsToNull(*planned);
  if (auto hex = diff.meta.find(kMetaConfig); hex != diff.meta.end()) {
    if (auto bytes = Unhex(hex->second)) {
      if (auto c = schema::DecodeMsgpack(*bytes, k->type)) config = *c;
    }
  }
  std::string priv = MetaOr(diff.meta, kMetaPrivate);
  // An update without planned private data keeps the stored one. A create goes without, as the
  // stored data described an object that is gone.
  if (priv.empty() && !prior->IsNull()) priv = state_private;
  auto resp =
      server_->ApplyResourceChange(type, EncodeDynamicValue(*prior), EncodeDynamicValue(*planned),
                                   EncodeDynamicValue(config), priv);
  // No early return on an error: the server may have created or changed the object before it
  // failed, and that state has to be recorded.
  result.error = Errors(resp.diagnostics);
  auto applied = DecodeDynamicValue(resp.new_state, k->type);
  if (!applied) {
    // The server's own error explains more than the decoding failure that followed it, so it is
    // kept if there is one.
    if (result.error.empty()) result.error = applied.error().message();
    if (!prior->IsNull()) result.state = state;
    return result;
  }
  if (applied->IsNull()) return result;
  result.state = ToState(*k, *applied, resp.private_data);
  // A create that failed after the object came to exist leaves it tainted,
  // so that the next apply replaces it.
  result.state->tainted = prior->IsNull() && !result.error.empty();
  return result;
}

ProviderV4::StateResult ProviderV4::Refresh(const std::string& type, const InstanceState& state) {
  StateResult result;
  const Kind* k = Find(resources_, type, "resource", &result.error);
  if (!k) return result;
  // No id means no object to read, so the result has neither state nor error.
  if (state.id.empty()) return result;
  auto prior = StoredState(type, *k, state);
  if (!prior) {
    result.error = prior.error().message();
    // Each failure in this method hands back the state it was given, since a missing state would
    // tell the host that the object is gone.
    result.state = state;
    return result;
  }
  auto resp =
      server_->ReadResource(type, EncodeDynamicValue(*prior), MetaOr(state.meta, kMetaPrivate));
  if (schema::HasError(resp.diagnostics)) {
    result.error = Errors(resp.diagnostics);
    result.state = state;
    return result;
  }
  auto read = DecodeDynamicValue(resp.new_state, k->type);
  if (!read) {
    result.error = read.error().message();
    result.state = state;
    return result;
  }
  // The server found no such object; the empty result makes that known without an error.
  if (read->IsNull()) return result;
  result.state = ToState(*k, *read, resp.private_data);
  // ToState builds a fresh state, so the marks that the server doesn't know about are copied over
  // from the old one.
  result.state->tainted = state.tainted;
  result.state->ephemeral_type = state.ephemeral_type;
  return result;
}

ProviderV4::ImportResult ProviderV4::Import(const std::string& type, const std::string& id) {
  ImportResult result;
  const Kind* k = Find(resources_, type, "resource", &result.error);
  if (!k) return result;
  auto resp = server_->ImportResourceState(type, id);
  if (schema::HasError(resp.diagnostics)) {
    result.error = Errors(resp.diagnostics);
    return result;
  }
  for (const auto& r : resp.imported_resources) {
    // One import can yield objects of several types, so each is decoded and flattened with the
    // schema of its own type, not the requested one.
    const Kind* rk = Find(resources_, r.type_name, "resource", &result.error);
    if (!rk) return result;
    auto v = DecodeDynamicValue(r.state, rk->type);
    if (!v) {
      result.error = v.error().message();
      return result;
    }
    InstanceState s = ToState(*rk, *v, r.private_data);
    s.ephemeral_type = r.type_name;
    result.states.push_back(std::move(s));
  }
  return result;
}

// Builds the diff from the config alone, without calling the server; the actual read happens in
// ReadDataApply.
ProviderV4::DiffResult ProviderV4::ReadDataDiff(const std::string& type, const gob::Value& config) {
  DiffResult result;
  const Kind* k = Find(data_sources_, type, "data source", &result.error);
  if (!k) return result;
  auto cfg = ConfigValue(config, k->schema.block);
  if (!cfg) {
    result.error = cfg.error().message();
    return result;
  }
  // What the read fills in is computed and unknown until then.
  std::map<std::string, Value> attrs = cfg->Attributes();
  for (const auto& a : k->schema.block.attributes) {
    // A computed attribute that the config sets keeps its value; only those left null become
    // unknown.
    if (a.computed && a.name != "id" && attrs[a.name].IsNull()) {
      attrs[a.name] = Value::Unknown(k->type.attributes().at(a.name));
    }
  }
  Value planned = Value::Object(k->type, std::move(attrs));
  InstanceDiff diff;
  diff.attributes = DiffFlat({}, Flatten(planned, k->schema.block));
  for (auto& [key, a] : diff.attributes) a.sensitive = KeySensitive(k->schema.block, key);
  result.diff = std::move(diff);
  return result;
}

ProviderV4::StateResult ProviderV4::ReadDataApply(const std::string& type,
                                                  const InstanceDiff& diff) {
  StateResult result;
  const Kind* k = Find(data_sources_, type, "data source", &result.error);
  if (!k) return result;
  // With no stored state to build on, the diff has to hold the whole planned value, as it does
  // when ReadDataDiff compared it with an empty state.
  auto planned = Unflatten(Merge({}, diff), k->type);
  if (!planned) {
    result.error = planned.error().message();
    return result;
  }
  // Undoes the marking done in ReadDataDiff: computed attributes that were made unknown there are
  // null again, as in the config.
  Value config = UnknownsToNull(*planned);
  auto resp = server_->ReadDataSource(type, EncodeDynamicValue(config));
  if (schema::HasError(resp.diagnostics)) {
    result.error = Errors(resp.diagnostics);
    return result;
  }
  auto read = DecodeDynamicValue(resp.state, k->type);
  if (!read) {
    result.error = read.error().message();
    return result;
  }
  InstanceState s = ToState(*k, *read, "");
  // Drops the schema version that ToState may have added.
  s.meta.clear();
  if (s.id.empty()) {
    // An empty id stands for an object that doesn't exist, so a read without one gets a
    // placeholder, in the field and in the attributes alike.
    s.id = "-";
    s.attributes["id"] = "-";
  }
  result.state = std::move(s);
  return result;
}

std::string ProviderV4::Stop() { return server_->Stop(); }

}  // namespace tfsdk::serve::v4
