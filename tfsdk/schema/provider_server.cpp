// The ProviderServer built on a Provider definition: decoding the host's
// values, validation, planning, apply, read, import, upgrade and the
// provider's configuration.
#include <exception>
#include <mutex>
#include <set>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "tfsdk/log.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/dynamic_value.h"
#include "tfsdk/schema/import_adoption.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"
#include "tfsdk/schema/plan.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/state.h"
#include "tfsdk/schema/validate.h"
#include "tfsdk/schema/write_only.h"

namespace tfsdk::schema {

// Warnings do not count, so callers that stop on this still let them through.
bool HasError(const Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.severity == Diagnostic::Severity::kError) return true;
  }
  return false;
}

namespace {

Diagnostic ErrorDiag(std::string summary, std::string detail = "") {
  Diagnostic d;
  d.severity = Diagnostic::Severity::kError;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  return d;
}

// A null of an object type without attributes, used where the host sent no prior bytes that could
// be handed back.
DynamicValue EncodeNull() {
  return EncodeDynamicValue(Value::Null(Type::Object({})));
}

// Runs a callback; an exception becomes an error rather than ending the
// process.
Error Run(const CrudFunc& fn, ResourceData& d, const Meta& meta) {
  try {
    return fn(d, meta);
  } catch (const std::exception& e) {
    return Error::New(std::string("internal error in the provider: ") + e.what());
  } catch (...) {
    return Error::New("internal error in the provider");
  }
}

// What a request needs to know about one type, worked out once at start. The resource pointer
// refers into the server's own provider_ and is valid only while that member stays in place.
struct Kind {
  const Resource* resource = nullptr;
  SchemaMap schema;  // with the implicit id
  Type type;
};

// Serves the host's calls from tables built once in the constructor. A typical call looks up its
// Kind, decodes the host's values with that type, passes them to the validation, planning or state
// helpers, and encodes the result, mostly through State, which drops write-only values. The tables
// do not change after construction, so concurrent calls read them without a lock. What does change
// is meta_, guarded by mu_, and the stop source.
class SchemaServer : public ProviderServer {
 public:
  // The Kinds are built from the provider_ member and not from the parameter, because each keeps a
  // pointer to its Resource.
  explicit SchemaServer(Provider p) : provider_(std::move(p)) {
    provider_type_ = ObjectType(provider_.Schema);
    for (const auto& [name, r] : provider_.ResourcesMap) resources_.emplace(name, MakeKind(r));
    for (const auto& [name, r] : provider_.DataSourcesMap) {
      data_sources_.emplace(name, MakeKind(r));
    }
  }

  GetSchemaResponse GetSchema() override {
    GetSchemaResponse resp;
    // Nothing here depends on the host having asked for the schema, so a
    // host that keeps it from an earlier process may skip asking again.
    resp.get_provider_schema_optional = true;
    resp.provider = LowerProvider(provider_.Schema);
    for (const auto& [name, r] : provider_.ResourcesMap) {
      resp.resource_schemas.emplace(name, LowerResource(r));
    }
    for (const auto& [name, r] : provider_.DataSourcesMap) {
      resp.data_source_schemas.emplace(name, LowerResource(r));
    }
    return resp;
  }

  // Only checks the configuration. Defaults are filled in later, by Configure.
  PrepareProviderConfigResponse PrepareProviderConfig(const DynamicValue& config) override {
    PrepareProviderConfigResponse resp;
    auto v = DecodeDynamicValue(config, provider_type_);
    if (!v.ok()) {
      resp.diagnostics.push_back(ErrorDiag("Invalid provider configuration", v.error().message()));
      return resp;
    }
    resp.diagnostics = ValidateConfig(provider_.Schema, *v);
    return resp;
  }

  Diagnostics ValidateResourceTypeConfig(const std::string& type_name, const DynamicValue& config,
                                         const ClientCapabilities& client) override {
    return ValidateKind(resources_, "resource", type_name, config, client);
  }

  Diagnostics ValidateDataSourceConfig(const std::string& type_name,
                                       const DynamicValue& config) override {
    // This call brings no client capabilities, so default ones stand in.
    return ValidateKind(data_sources_, "data source", type_name, config, ClientCapabilities{});
  }

  // Only a stored version above the current one is refused: with SchemaVersion 2, version 3 fails
  // while 1 and 2 go on. UpgradeState is not given the version and works from the raw state and
  // the current schema.
  UpgradeResourceStateResponse UpgradeResourceState(const std::string& type_name, int64_t version,
                                                    const RawState& raw) override {
    UpgradeResourceStateResponse resp;
    const Kind* k = Find(resources_, "resource", type_name, resp.diagnostics);
    if (!k) return resp;
    if (version > k->resource->SchemaVersion) {
      resp.diagnostics.push_back(ErrorDiag("Resource instance managed by newer provider version",
                                           "The stored object of " + type_name +
                                               " has schema version " + std::to_string(version) +
                                               ", newer than this provider's version " +
                                               std::to_string(k->resource->SchemaVersion) + "."));
      return resp;
    }
    auto v = UpgradeState(k->schema, k->type, type_name, raw);
    if (!v.ok()) {
      resp.diagnostics.push_back(
          ErrorDiag("Failed to upgrade the stored state of " + type_name, v.error().message()));
      return resp;
    }
    resp.upgraded_state = EncodeDynamicValue(NullWriteOnly(k->schema, *v));
    return resp;
  }

  // The order matters: defaults are filled first, then required arguments are checked, then null
  // blocks are made empty, and only a configuration without errors reaches ConfigureFunc. On any
  // error the previous meta_ stays in use.
  Diagnostics Configure(const std::string& terraform_version, const DynamicValue& config) override {
    Diagnostics diags;
    auto v = DecodeDynamicValue(config, provider_type_);
    if (!v.ok()) {
      diags.push_back(ErrorDiag("Invalid provider configuration", v.error().message()));
      return diags;
    }
    // A null configuration is treated as one with nothing set, so defaults and the required check
    // still apply to it.
    Value cfg = v->IsNull() ? ZeroConfig() : *v;
    std::map<std::string, Value> attrs = cfg.Attributes();
    for (const auto& [name, s] : provider_.Schema) {
      // A reference into attrs, with the entry created if missing. Assigning the default to it
      // below is what changes the configuration.
      Value& a = attrs[name];
      if (a.IsNull()) {
        auto d = DefaultOf(s);
        if (!d.ok()) {
          diags.push_back(ErrorDiag(d.error().message(), "", {Step(name)}));
          // Going on to the next attribute lets one call report every failing default and missing
          // argument.
          continue;
        }
        if (d->has_value()) a = **d;
      }
      // Checked after the default, so a required attribute that has one passes. An unknown value
      // is not null and passes too.
      if (s.Required && a.IsNull()) {
        diags.push_back(
            ErrorDiag("Missing required argument",
                      "The argument \"" + name + "\" is required, but no definition was found.",
                      {Step(name)}));
      }
    }
    if (HasError(diags)) return diags;
    cfg = NormalizeBlocks(Value::Object(provider_type_, std::move(attrs)), provider_.Schema);
    Meta meta;
    if (provider_.ConfigureFunc) {
      // The completed configuration serves as both current value and config, so the callback reads
      // defaults as if they had been written.
      ResourceData d(provider_.Schema, Value::Null(provider_type_), cfg, cfg);
      // This initial error is what remains when the callback throws something that is not a
      // std::exception, as the last handler leaves r untouched.
      Result<Meta> r = Error::New("internal error in the provider");
      try {
        r = provider_.ConfigureFunc(d);
      } catch (const std::exception& e) {
        r = Error::New(std::string("internal error in the provider: ") + e.what());
      } catch (...) {
      }
      if (!r.ok()) {
        diags.push_back(ErrorDiag(r.error()));
        return diags;
      }
      meta = *r;
    }
    // Taken only after ConfigureFunc has returned, so a slow callback does not block calls that
    // read meta_. Without a ConfigureFunc an empty Meta is stored.
    std::lock_guard<std::mutex> lock(mu_);
    meta_ = std::move(meta);
    return diags;
  }

  ReadResourceResponse ReadResource(const std::string& type_name, const DynamicValue& current_state,
                                    const std::string& private_data) override {
    ReadResourceResponse resp;
    // Passed on unchanged, and set before the first early return. The mark that import leaves here
    // has to survive until the next plan.
    resp.private_data = private_data;
    const Kind* k = Find(resources_, "resource", type_name, resp.diagnostics);
    if (!k) return resp;
    auto cur = DecodeDynamicValue(current_state, k->type);
    if (!cur.ok()) {
      resp.diagnostics.push_back(ErrorDiag("Invalid stored state", cur.error().message()));
      return resp;
    }
    const Value stored = NullWriteOnly(k->schema, *cur);
    // Set before the callback runs, so a failed Read or a type without one still answers with the
    // stored object. The host's own bytes are reused unless they hold no msgpack or a write-only
    // value had to be removed.
    resp.new_state = current_state.msgpack.empty() || stored != *cur ? EncodeDynamicValue(stored)
                                                                     : current_state;
    if (cur->IsNull()) return resp;
    if (!k->resource->Read) return resp;
    // Reading has no configuration, so config is null, and the stored object is both the old and
    // the current value.
    ResourceData d = Data(k->schema, stored, stored, Value::Null(k->type));
    if (Error err = Run(k->resource->Read, d, meta())) {
      resp.diagnostics.push_back(ErrorDiag(err));
      return resp;
    }
    // A Read callback reports a vanished object by leaving the ID empty. The null state tells the
    // host that it is gone.
    if (d.Id().empty()) {
      resp.new_state = EncodeDynamicValue(Value::Null(k->type));
      return resp;
    }
    resp.new_state = State(*k, ReadState(k->schema, stored, d));
    return resp;
  }

  // Write-only values are cleared from both sides, an imported object adopts its unread inputs,
  // and PlanChange does the rest. Nothing is called on the remote side. A plan equal to the
  // cleaned prior object is answered with the host's own bytes where possible.
  PlanResourceChangeResponse PlanResourceChange(const std::string& type_name,
                                                const DynamicValue& prior_state,
                                                const DynamicValue& proposed_new_state,
                                                const DynamicValue& config,
                                                const std::string& prior_private) override {
    PlanResourceChangeResponse resp;
    resp.planned_private = prior_private;
    const Kind* k = Find(resources_, "resource", type_name, resp.diagnostics);
    if (!k) return resp;
    auto prior = DecodeDynamicValue(prior_state, k->type);
    auto proposed = DecodeDynamicValue(proposed_new_state, k->type);
    auto cfg = DecodeDynamicValue(config, k->type);
    for (const auto* r : {&prior, &proposed, &cfg}) {
      if (!r->ok()) {
        resp.diagnostics.push_back(ErrorDiag("Invalid value from the host", r->error().message()));
        return resp;
      }
    }
    // A null proposed value is a delete, and its plan is simply null.
    if (proposed->IsNull()) {
      resp.planned_state = EncodeDynamicValue(Value::Null(k->type));
      return resp;
    }
    // Write-only values are planned (and so compared) as null: they never
    // show as a change, and the host holds every plan to that.
    const Value c = NullWriteOnly(k->schema, cfg->IsNull() ? *proposed : *cfg);
    const Value clean_prior = NullWriteOnly(k->schema, *prior);
    // An imported object takes its unread inputs from the configuration.
    const Value base = IsImportedPrivate(prior_private)
                           ? AdoptUnreadInputs(*k->resource, clean_prior, c)
                           : clean_prior;
    // Planning starts from base, so adopted inputs do not differ from the configuration and cannot
    // force a replacement.
    auto plan = PlanChange(k->schema, base, c, k->resource);
    if (!plan.ok()) {
      resp.diagnostics.push_back(ErrorDiag(plan.error()));
      return resp;
    }
    // Compared with clean_prior, not base. If import left an unread input null and the
    // configuration sets it, the plan equals base but not clean_prior, so an update is still
    // planned and apply gets to store the input.
    if (!prior->IsNull() && plan->planned == clean_prior) {
      resp.planned_state = prior_state.msgpack.empty() || clean_prior != *prior
                               ? EncodeDynamicValue(clean_prior)
                               : prior_state;
      return resp;
    }
    resp.planned_state = State(*k, plan->planned);
    resp.requires_replace = std::move(plan->requires_replace);
    return resp;
  }

  // The null values choose the operation: a null planned value deletes, a null prior creates, and
  // anything else updates. Whatever the outcome, new_state must describe what is now known to
  // exist, because the host stores it even next to an error.
  ApplyResourceChangeResponse ApplyResourceChange(const std::string& type_name,
                                                  const DynamicValue& prior_state,
                                                  const DynamicValue& planned_state,
                                                  const DynamicValue& config,
                                                  const std::string& planned_private) override {
    ApplyResourceChangeResponse resp;
    resp.private_data = planned_private;
    const Kind* k = Find(resources_, "resource", type_name, resp.diagnostics);
    if (!k) return resp;
    auto prior = DecodeDynamicValue(prior_state, k->type);
    auto planned = DecodeDynamicValue(planned_state, k->type);
    auto cfg = DecodeDynamicValue(config, k->type);
    for (const auto* r : {&prior, &planned, &cfg}) {
      if (!r->ok()) {
        resp.diagnostics.push_back(ErrorDiag("Invalid value from the host", r->error().message()));
        // Returning the prior state keeps the host from losing track of an object that was not
        // touched.
        resp.new_state = prior_state.empty() ? EncodeNull() : prior_state;
        return resp;
      }
    }
    const Resource& res = *k->resource;
    // Copied once, so this call keeps the same shared value even if Configure replaces it
    // meanwhile.
    const Meta m = meta();

    if (planned->IsNull()) {  // delete
      ResourceData d = Data(k->schema, *prior, *prior, Value::Null(k->type));
      // Without a Delete callback the object is only dropped from the state.
      if (res.Delete) {
        if (Error err = Run(res.Delete, d, m)) {
          resp.diagnostics.push_back(ErrorDiag(err));
          // A failed delete keeps the object in the state, so that it can be tried again.
          resp.new_state = State(*k, *prior);
          return resp;
        }
      }
      resp.new_state = EncodeDynamicValue(Value::Null(k->type));
      return resp;
    }

    const bool create = prior->IsNull();
    if (!create && IsImportedPrivate(planned_private)) {
      // The unread inputs of an imported object are adopted, not changed:
      // Update does not see them, and no call is needed when nothing else
      // changes. From now on they are ordinary inputs.
      resp.private_data.clear();
      *prior = AdoptUnreadInputs(res, *prior, *planned);
      // True when the adopted inputs were the only planned difference. The planned object is then
      // stored without calling Update.
      if (*prior == *planned) {
        resp.new_state = State(*k, *planned);
        return resp;
      }
    }
    // The callback starts from the planned object as its current value, and what it writes is
    // combined with the plan afterwards.
    ResourceData d = Data(k->schema, *prior, *planned, *cfg);
    // The ID of a new object is normally still unknown in the plan. Clearing it makes an empty ID
    // after the callback mean that Create did not set one.
    if (create) d.SetId("");
    const CrudFunc& fn = create ? res.Create : res.Update;
    Error err;
    // A missing callback counts as success. An update then goes on with the planned values, while
    // a create ends below for lack of an ID.
    if (fn) err = Run(fn, d, m);

    if (err) {
      resp.diagnostics.push_back(ErrorDiag(err));
      if (create) {
        // An object whose ID is known exists remotely: keep it (the host
        // taints it); without an ID nothing was created.
        resp.new_state = d.Id().empty() ? EncodeDynamicValue(Value::Null(k->type))
                                        : State(*k, FailedCreateState(k->schema, *planned, d));
      } else {
        // Without an ID the prior object is kept whole. With one, FailedUpdateState builds the
        // state from the plan, the prior object and what the callback wrote.
        resp.new_state = d.Id().empty()
                             ? State(*k, *prior)
                             : State(*k, FailedUpdateState(k->schema, *planned, *prior, d));
      }
      return resp;
    }
    // A callback that succeeds but leaves no ID is reported as an error. A create then stores
    // nothing and an update keeps the prior object.
    if (d.Id().empty()) {
      resp.diagnostics.push_back(ErrorDiag(
          create ? "The " + type_name + " was not created: no ID was set"
                 : "The " + type_name + " disappeared during the update",
          "The provider finished without an ID for the object, so it cannot be tracked."));
      resp.new_state = create ? EncodeDynamicValue(Value::Null(k->type)) : State(*k, *prior);
      return resp;
    }
    // Drifting is passed along only here, after a successful create or update.
    resp.new_state = State(*k, AppliedState(k->schema, *planned, *prior, d, res.Drifting));
    return resp;
  }

  ImportResourceStateResponse ImportResourceState(const std::string& type_name,
                                                  const std::string& id) override {
    ImportResourceStateResponse resp;
    const Kind* k = Find(resources_, "resource", type_name, resp.diagnostics);
    if (!k) return resp;
    // Only the presence of an Importer is looked at. It is not called here.
    if (!k->resource->Importer) {
      resp.diagnostics.push_back(
          ErrorDiag("Resource Import Not Implemented",
                    "The resource type " + type_name + " does not support import."));
      return resp;
    }
    // Only the ID is known at this point, and the other attributes stay null until the object is
    // read. Null blocks become empty collections, the form in which plans hold them.
    Value state = NormalizeBlocks(Value::Object(k->type, {{"id", Value::String(id)}}), k->schema);
    ImportedResource r;
    r.type_name = type_name;
    r.state = EncodeDynamicValue(state);
    // Marks the object as imported. PlanResourceChange and ApplyResourceChange look for this mark
    // to adopt the unread inputs, and apply clears it.
    r.private_data = ImportedPrivate(*k->resource);
    resp.imported_resources.push_back(std::move(r));
    return resp;
  }

  // A data source has no prior object, so the old state is null and the callback works on a base
  // that DataSourceBase derives from the configuration. The result goes through AppliedState, as
  // after a create.
  ReadDataSourceResponse ReadDataSource(const std::string& type_name,
                                        const DynamicValue& config) override {
    ReadDataSourceResponse resp;
    const Kind* k = Find(data_sources_, "data source", type_name, resp.diagnostics);
    if (!k) return resp;
    auto cfg = DecodeDynamicValue(config, k->type);
    if (!cfg.ok()) {
      resp.diagnostics.push_back(ErrorDiag("Invalid value from the host", cfg.error().message()));
      return resp;
    }
    if (cfg->IsNull()) {
      resp.diagnostics.push_back(
          ErrorDiag("Invalid value from the host", "the data source configuration is null"));
      return resp;
    }
    Value base = DataSourceBase(k->schema, *cfg);
    ResourceData d = Data(k->schema, Value::Null(k->type), base, *cfg);
    if (k->resource->Read) {
      if (Error err = Run(k->resource->Read, d, meta())) {
        resp.diagnostics.push_back(ErrorDiag(err));
        return resp;
      }
    }
    resp.state = State(*k, AppliedState(k->schema, base, Value::Null(k->type), d));
    return resp;
  }

  // Stop is one-way: every running and later callback sees its token
  // requested. The host only stops a provider it is about to shut down.
  std::string Stop() override {
    // The tokens that Data hands out share this source's state, so one request reaches every
    // callback without a list of those running.
    stop_.request_stop();
    return "";
  }

 private:
  // Keeps the address of r, which must therefore be an element of provider_ and not a temporary.
  static Kind MakeKind(const Resource& r) {
    Kind k;
    k.resource = &r;
    k.schema = WithImplicitId(r.Schema);
    k.type = ObjectType(k.schema);
    return k;
  }

  // An object the host gets back as planned or stored: never with a
  // write-only value, whatever a callback wrote.
  static DynamicValue State(const Kind& k, const Value& object) {
    return EncodeDynamicValue(NullWriteOnly(k.schema, object));
  }

  static AttributePathStep Step(const std::string& name) {
    AttributePathStep s;
    s.kind = AttributePathStep::Kind::kAttributeName;
    s.name = name;
    return s;
  }

  static Diagnostic ErrorDiag(std::string summary, std::string detail, AttributePath path) {
    Diagnostic d = tfsdk::schema::ErrorDiag(std::move(summary), std::move(detail));
    d.attribute = std::move(path);
    return d;
  }
  static Diagnostic ErrorDiag(std::string summary, std::string detail = "") {
    // The qualifier is needed: inside the class the member overloads hide the namespace function,
    // and an unqualified call would call this one again without end.
    return tfsdk::schema::ErrorDiag(std::move(summary), std::move(detail));
  }
  // A callback's error: its message is the summary, as it is; its detail
  // and attribute, when it has them, go with it.
  static Diagnostic ErrorDiag(const Error& err) {
    Diagnostic d = ErrorDiag(err.message(), err.detail());
    if (!err.attribute().empty()) d.attribute = {Step(err.attribute())};
    return d;
  }

  // An object with every attribute null, not a null object, so that Configure can read and fill
  // its attributes.
  Value ZeroConfig() const {
    return NormalizeBlocks(Value::Object(provider_type_, {}), provider_.Schema);
  }

  // On failure the diagnostic has already been added, so callers just return. The pointer stays
  // valid as long as the server, because the tables do not change after construction.
  const Kind* Find(const std::map<std::string, Kind>& kinds, const char* what,
                   const std::string& type_name, Diagnostics& diags) const {
    auto it = kinds.find(type_name);
    if (it != kinds.end()) return &it->second;
    diags.push_back(
        ErrorDiag(std::string("Unknown ") + what + " type",
                  "The provider has no " + std::string(what) + " type \"" + type_name + "\"."));
    return nullptr;
  }

  // Shared by resources and data sources. The schema checks come first, and the type's own
  // ValidateResource runs only on a non-null configuration without errors, so it need not repeat
  // them.
  Diagnostics ValidateKind(const std::map<std::string, Kind>& kinds, const char* what,
                           const std::string& type_name, const DynamicValue& config,
                           const ClientCapabilities& client) const {
    Diagnostics diags;
    const Kind* k = Find(kinds, what, type_name, diags);
    if (!k) return diags;
    auto v = DecodeDynamicValue(config, k->type);
    if (!v.ok()) {
      diags.push_back(ErrorDiag("Invalid configuration value", v.error().message()));
      return diags;
    }
    Diagnostics result = ValidateConfig(k->schema, *v);
    if (!client.write_only_attributes_allowed) {
      for (auto& d : RefuseWriteOnly(k->schema, *v)) result.push_back(std::move(d));
    }
    if (HasError(result) || v->IsNull() || !k->resource->ValidateResource) return result;
    // Built directly and not through Data, so it does not carry the server's stop token. The
    // configuration is also the current value, since nothing is planned yet.
    const ResourceData d(k->schema, Value::Null(k->type), *v, *v);
    std::vector<ConfigError> errors;
    try {
      errors = k->resource->ValidateResource(d);
    } catch (const std::exception& e) {
      // An exception becomes an error without an attribute and is reported with the others below.
      errors.push_back({"", std::string("internal error in the provider: ") + e.what()});
    } catch (...) {
      errors.push_back({"", "internal error in the provider"});
    }
    // An empty Attribute gives an empty path, so the message applies to the object as a whole.
    for (auto& e : errors) {
      result.push_back(
          ErrorDiag(std::move(e.Message), "",
                    e.Attribute.empty() ? AttributePath{} : AttributePath{Step(e.Attribute)}));
    }
    return result;
  }

  // A callback's data, with the stop token of this server.
  ResourceData Data(const SchemaMap& schema, Value old_state, Value current, Value config) const {
    ResourceData d(schema, std::move(old_state), std::move(current), std::move(config));
    d.SetStopToken(stop_.get_token());
    return d;
  }

  // Returns a copy made under the lock, so Configure can replace meta_ while callbacks still use
  // the earlier value.
  Meta meta() const {
    std::lock_guard<std::mutex> lock(mu_);
    return meta_;
  }

  // Must not be changed after construction: the Kinds in both tables below point at its Resource
  // entries.
  Provider provider_;
  Type provider_type_;
  std::map<std::string, Kind> resources_;
  std::map<std::string, Kind> data_sources_;
  // Guards meta_ only, and is mutable because the const meta() locks it.
  mutable std::mutex mu_;
  Meta meta_;
  std::stop_source stop_;
};

}  // namespace

std::shared_ptr<ProviderServer> NewProviderServer(Provider provider) {
  return std::make_shared<SchemaServer>(std::move(provider));
}

}  // namespace tfsdk::schema
