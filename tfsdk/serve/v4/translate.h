// The one translation layer between the old host protocol's shapes (flat
// attribute maps, raw configurations, instance diffs) and the
// protocol-neutral ProviderServer that also serves protocol 5. Resources
// and data sources are written once; this layer only converts.
//
// How the old calls map:
// - Validate / ValidateResource / ValidateDataSource: the configuration as
//   a value (the unknown marker anywhere becomes an unknown value), then
//   the same validation as protocol 5.
// - Diff: the stored state (upgraded like any old state) and the
//   configuration are planned; the planned object and the prior one are
//   flattened and compared key by key. A replacement is diffed as a
//   create, with the old values and RequiresNew on what forced it. The
//   configuration and the private data ride in the diff's Meta to Apply.
// - Apply: the diff merged into the stored state is the planned object.
// - Refresh, ImportState, ReadDataDiff/ReadDataApply likewise.
//
// Thread safety: a ProviderV4 may be called from several threads at once
// (the ProviderServer's own guarantee); the free functions are pure.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/value.h"
#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve::v4 {

// What the old host writes for a value not known yet.
inline constexpr std::string_view kUnknownMarker = schema::kFlatmapUnknownMarker;

using Flat = std::map<std::string, std::string>;

struct AttrDiff {
  std::string old_value;
  std::string new_value;
  bool new_computed = false;
  bool new_removed = false;
  bool requires_new = false;
  bool sensitive = false;
  bool operator==(const AttrDiff&) const = default;
};

struct InstanceDiff {
  std::map<std::string, AttrDiff> attributes;
  bool destroy = false;
  bool destroy_deposed = false;
  bool destroy_tainted = false;
  std::map<std::string, std::string> meta;  // string values only; others are not ours
};

struct InstanceState {
  std::string id;
  Flat attributes;
  std::map<std::string, std::string> meta;
  bool tainted = false;
  std::string ephemeral_type;  // set on imported states
};

struct Messages {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// The object type of a block as the host's schema describes it.
schema::Type BlockType(const schema::WireBlock& block);

// A raw configuration map (gob map of interface values, or nil) as an
// object of `block`: absent attributes null, absent list and set blocks
// empty, the unknown marker unknown; strings, numbers and bools convert
// into each other as the old configuration language allows.
Result<schema::Value> ConfigValue(const gob::Value& config, const schema::WireBlock& block);

// The flat form of an object; unknowns as the marker (an unknown
// collection as its count), set elements under their hash keys.
Flat Flatten(const schema::Value& object, const schema::WireBlock& block);

// The flat form back to an object, unknown markers included.
inline Result<schema::Value> Unflatten(const Flat& flat, const schema::Type& type) {
  return schema::DecodeFlatmap(flat, type, schema::FlatmapSource::kPlannedObject);
}

// The key of a set element: the CRC-32 of its serialization, decimal, with
// a "~" in front when the element is not wholly known.
std::string SetElementKey(const schema::Value& element);

// The diff between two flat forms ("id" left to the host).
std::map<std::string, AttrDiff> DiffFlat(const Flat& prior, const Flat& planned);

// A diagnostic as one line of text for the old host.
std::string DiagnosticText(const schema::Diagnostic& d);

class ProviderV4 {
 public:
  explicit ProviderV4(std::shared_ptr<schema::ProviderServer> server);

  Messages Validate(const gob::Value& config);
  Messages ValidateResource(const std::string& type, const gob::Value& config);
  Messages ValidateDataSource(const std::string& type, const gob::Value& config);
  std::string Configure(const gob::Value& config);  // error text or ""

  struct DiffResult {
    std::optional<InstanceDiff> diff;  // none: no change
    std::string error;
  };
  DiffResult Diff(const std::string& type, const InstanceState& state, const gob::Value& config);

  struct StateResult {
    std::optional<InstanceState> state;  // none: the object is gone
    std::string error;
  };
  StateResult Apply(const std::string& type, const InstanceState& state, const InstanceDiff& diff);
  StateResult Refresh(const std::string& type, const InstanceState& state);

  struct ImportResult {
    std::vector<InstanceState> states;
    std::string error;
  };
  ImportResult Import(const std::string& type, const std::string& id);

  DiffResult ReadDataDiff(const std::string& type, const gob::Value& config);
  StateResult ReadDataApply(const std::string& type, const InstanceDiff& diff);

  std::string Stop();

  struct TypeInfo {
    std::string name;
    bool importable = true;
  };
  std::vector<std::string> ResourceTypes() const;
  std::vector<std::string> DataSourceTypes() const;

 private:
  struct Kind {
    schema::WireSchema schema;
    schema::Type type;
  };
  const Kind* Find(const std::map<std::string, Kind>& kinds, const std::string& type,
                   const char* what, std::string* error) const;
  Result<schema::Value> StoredState(const std::string& type, const Kind& k,
                                    const InstanceState& state);
  InstanceState ToState(const Kind& k, const schema::Value& v, const std::string& private_data) const;

  std::shared_ptr<schema::ProviderServer> server_;
  schema::WireSchema provider_schema_;
  schema::Type provider_type_;
  std::map<std::string, Kind> resources_;
  std::map<std::string, Kind> data_sources_;
};

}  // namespace tfsdk::serve::v4
