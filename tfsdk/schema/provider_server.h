// The protocol-neutral provider server: one method per provider RPC of the
// host protocol, with the host's encoded values passed through as bytes.
// tfsdk/serve converts the wire messages to and from these structs and never
// looks inside a value; tfsdk/schema implements the semantics (decoding,
// validation, planning, apply) on top of a provider definition.
//
// Thread safety: every method may be called concurrently with any other.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tfsdk::schema {

// One encoded value as the host sends it (msgpack preferred; json only when
// msgpack is empty). An absent value is represented by both being empty.
struct DynamicValue {
  std::string msgpack;
  std::string json;
  bool empty() const { return msgpack.empty() && json.empty(); }
};

struct AttributePathStep {
  enum class Kind { kAttributeName, kElementKeyString, kElementKeyInt };
  Kind kind = Kind::kAttributeName;
  std::string name;   // attribute name or string key
  int64_t index = 0;  // list index
};
using AttributePath = std::vector<AttributePathStep>;

struct Diagnostic {
  enum class Severity { kError = 1, kWarning = 2 };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  AttributePath attribute;  // empty: the whole block
};
using Diagnostics = std::vector<Diagnostic>;

bool HasError(const Diagnostics& diags);

// Schemas, already lowered to what the wire carries.
struct WireAttribute {
  std::string name;
  std::string type_json;  // cty type JSON, e.g. "string", ["list","string"]
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool deprecated = false;
  bool write_only = false;  // never in a planned or stored object
  bool force_new = false;   // only replacement changes it (old hosts' diffs need this)
};

struct WireNestedBlock;
struct WireBlock {
  std::vector<WireAttribute> attributes;
  std::vector<WireNestedBlock> block_types;
  std::string description;
  bool deprecated = false;
};

struct WireNestedBlock {
  enum class Nesting { kInvalid = 0, kSingle = 1, kList = 2, kSet = 3, kMap = 4, kGroup = 5 };
  std::string type_name;
  WireBlock block;
  Nesting nesting = Nesting::kList;
  int64_t min_items = 0;
  int64_t max_items = 0;
  bool force_new = false;
};

struct WireSchema {
  int64_t version = 0;
  WireBlock block;
};

struct GetSchemaResponse {
  WireSchema provider;
  std::map<std::string, WireSchema> resource_schemas;
  std::map<std::string, WireSchema> data_source_schemas;
  Diagnostics diagnostics;
  bool plan_destroy = false;
  bool get_provider_schema_optional = false;
};

struct PrepareProviderConfigResponse {
  std::optional<DynamicValue> prepared_config;
  Diagnostics diagnostics;
};

struct RawState {
  std::string json;
  std::map<std::string, std::string> flatmap;
};

struct UpgradeResourceStateResponse {
  DynamicValue upgraded_state;
  Diagnostics diagnostics;
};

struct ReadResourceResponse {
  DynamicValue new_state;
  Diagnostics diagnostics;
  std::string private_data;
};

struct PlanResourceChangeResponse {
  DynamicValue planned_state;
  std::vector<AttributePath> requires_replace;
  std::string planned_private;
  Diagnostics diagnostics;
  bool legacy_type_system = false;
};

struct ApplyResourceChangeResponse {
  DynamicValue new_state;
  std::string private_data;
  Diagnostics diagnostics;
  bool legacy_type_system = false;
};

struct ImportedResource {
  std::string type_name;
  DynamicValue state;
  std::string private_data;
};

struct ImportResourceStateResponse {
  std::vector<ImportedResource> imported_resources;
  Diagnostics diagnostics;
};

struct ReadDataSourceResponse {
  DynamicValue state;
  Diagnostics diagnostics;
};

// What the host says it can do, where it says so. A host that sends
// nothing (older releases, protocol 4) can do none of it.
struct ClientCapabilities {
  // The host keeps write-only attributes out of plans and state.
  bool write_only_attributes_allowed = false;
};

class ProviderServer {
 public:
  virtual ~ProviderServer() = default;

  virtual GetSchemaResponse GetSchema() = 0;
  virtual PrepareProviderConfigResponse PrepareProviderConfig(const DynamicValue& config) = 0;
  virtual Diagnostics ValidateResourceTypeConfig(const std::string& type_name,
                                                 const DynamicValue& config,
                                                 const ClientCapabilities& client) = 0;
  // For a host that sends no capabilities.
  Diagnostics ValidateResourceTypeConfig(const std::string& type_name, const DynamicValue& config) {
    return ValidateResourceTypeConfig(type_name, config, ClientCapabilities{});
  }
  virtual Diagnostics ValidateDataSourceConfig(const std::string& type_name,
                                               const DynamicValue& config) = 0;
  virtual UpgradeResourceStateResponse UpgradeResourceState(const std::string& type_name,
                                                            int64_t version,
                                                            const RawState& raw_state) = 0;
  virtual Diagnostics Configure(const std::string& terraform_version,
                                const DynamicValue& config) = 0;
  virtual ReadResourceResponse ReadResource(const std::string& type_name,
                                            const DynamicValue& current_state,
                                            const std::string& private_data) = 0;
  virtual PlanResourceChangeResponse PlanResourceChange(const std::string& type_name,
                                                        const DynamicValue& prior_state,
                                                        const DynamicValue& proposed_new_state,
                                                        const DynamicValue& config,
                                                        const std::string& prior_private) = 0;
  virtual ApplyResourceChangeResponse ApplyResourceChange(const std::string& type_name,
                                                          const DynamicValue& prior_state,
                                                          const DynamicValue& planned_state,
                                                          const DynamicValue& config,
                                                          const std::string& planned_private) = 0;
  virtual ImportResourceStateResponse ImportResourceState(const std::string& type_name,
                                                          const std::string& id) = 0;
  virtual ReadDataSourceResponse ReadDataSource(const std::string& type_name,
                                                const DynamicValue& config) = 0;
  // Asks running operations to return promptly; returns an error text or "".
  virtual std::string Stop() = 0;
};

}  // namespace tfsdk::schema
