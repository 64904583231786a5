// Resource and data-source definitions: the attribute schema and the
// callbacks the framework runs for the host's operations.
//
// A data source is a Resource with only Read. A Resource used as the Elem of
// a list/set Schema describes a nested block (only its Schema is used).
//
// Callbacks receive the resource's data (resource_data.h) and the provider's
// shared value (meta.h), and return an empty Error on success. An error
// becomes one diagnostic the host shows: its message is the summary, as it
// is, with the error's detail and attribute when it has them.
//
// Written with designated initializers, each attribute's description beside
// it:
//
//   Resource r{
//       .Schema = {{"name", {.Type = ValueType::kString, .Required = true,
//                            .Description = "The key's name."}}},
//       .Create = create, .Read = read, .Update = update, .Delete = remove,
//       .Importer = true,
//       .Description = "An SSH key.",
//   };
//
// Thread safety: the host runs callbacks of different objects at the same
// time; a callback must be safe to run in parallel with any other. Each
// call gets its own ResourceData.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/meta.h"
#include "tfsdk/schema/schema.h"

namespace tfsdk::schema {

class ResourceData;

using CrudFunc = std::function<Error(ResourceData& d, const Meta& meta)>;

// A configuration error found without any request, shown on `Attribute`
// (a top-level attribute name; empty: the whole block).
struct ConfigError {
  std::string Attribute;
  std::string Message;
};

// Checks the configuration as a whole, at the host's validation (so that
// `terraform validate` and `terraform plan` report it). `config` reads the
// configured values; a value only known at apply time reads as the zero
// value and IsKnown tells it apart: a check that needs it must be skipped.
// Pure: no request, no Meta.
using ValidateResourceFunc = std::function<std::vector<ConfigError>(const ResourceData& config)>;

// An update's effect on computed attributes: when any attribute of `When`
// changes (planned differently from the stored value, or not yet known), the
// computed attributes of `Alters` are planned unknown, unless the
// configuration gives them a value.
struct UpdateEffect {
  std::vector<std::string> When;
  std::vector<std::string> Alters;
};

class PlanDiff;
// A plan-time rule that UpdateEffect cannot say; may plan computed
// attributes unknown (PlanDiff::SetNewComputed). Runs for updates only, and
// must be a pure function of the diff.
using CustomizeDiffFunc = std::function<Error(PlanDiff& diff)>;

struct Resource {
  SchemaMap Schema;
  // Recorded in state; a stored object with a newer version is refused.
  int SchemaVersion = 0;
  CrudFunc Create;
  CrudFunc Read;
  CrudFunc Update;  // may be empty when every attribute forces replacement
  CrudFunc Delete;
  // Pass-through import: the host's import ID becomes the resource ID and
  // the Read callback fills in the rest.
  bool Importer = false;

  // Inputs the Read cannot know (the remote side does not report them), so
  // an import leaves them null. Until the imported object's first apply, a
  // configured value of one of them is adopted in place: planned without
  // replacement and recorded without Update seeing it as a change, so the
  // object just imported is neither replaced nor sent anything for it.
  std::vector<std::string> UnreadInputs;

  // Inputs the Read reports in a spelling of its own (a network address with
  // its host bits cleared, say). Until an imported object's first apply, a
  // configured value that `Same` finds equivalent to the read one is adopted
  // in place, as an unread input is, instead of planning a change.
  struct EquivalentInput {
    std::string Attribute;
    std::function<bool(const Value& read, const Value& configured)> Same;
  };
  std::vector<EquivalentInput> ImportEquivalents;

  // Pre-request checks of the configuration (optional). Create and update
  // should still check what was unknown here.
  ValidateResourceFunc ValidateResource;

  // Planning updates. An update plan keeps the stored value of every
  // computed attribute that the configuration leaves null, so that it shows
  // only what the configuration changes; these declare the exceptions.
  std::vector<UpdateEffect> UpdateEffects;
  CustomizeDiffFunc CustomizeDiff;
  // Computed attributes whose value changes on its own (charges, counters):
  // the plan keeps the stored value, the apply records the planned one, and
  // the next refresh reads the new one. Any other computed attribute that
  // the configuration leaves null and that an update reads back unlike its
  // known planned value is recorded as read, so the host reports the
  // missing declaration as an inconsistent result.
  std::vector<std::string> Drifting;
  std::string Description;
  // The description of the implicit `id` attribute (when the schema does not
  // declare one itself).
  std::string IdDescription;
};

// Elem builders for Schema::Elem.
Elem ElemSchema(Schema element);
Elem ElemResource(Resource nested);

}  // namespace tfsdk::schema
