// Planning a managed object's change: the planned new value and the
// attributes whose change replaces the object.
//
// Create (null prior): configured values as given, defaults for null
// attributes that have one, unknown for every other computed attribute that
// the configuration leaves null (also inside nested blocks).
// Update: configured values (the prior value when it is equal, so that its
// form is kept); when nothing differs from the prior object the plan is the
// prior object exactly. Computed attributes left null in the configuration
// keep their prior values (in nested blocks: of the matching prior
// element; a new element's are unknown), except where the resource's
// UpdateEffects or CustomizeDiff plan them unknown. Unknown configured values
// stay unknown; nested blocks are never planned unknown themselves.
//
// Planning is a pure function of its inputs (and of DefaultFunc results):
// the host plans again during apply and compares.
#pragma once

#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

struct PlannedChange {
  Value planned;
  std::vector<AttributePath> requires_replace;
};

// `schema` includes the implicit id (WithImplicitId). `prior` is null for a
// create; `config` is a non-null object of the schema's type; `resource`
// (optional) gives the update rules. Fails when a DefaultFunc or the
// CustomizeDiff rule fails.
Result<PlannedChange> PlanChange(const SchemaMap& schema, const Value& prior, const Value& config,
                                 const Resource* resource = nullptr);

// Checks a resource's planning declarations against its schema: every
// UpdateEffect names existing attributes and alters computed ones only, and
// every Drifting attribute is computed, every UnreadInputs one configurable,
// every WriteOnly one a plain input (not computed, no default, no ForceNew).
// For tests of a provider's resources.
Error CheckUpdateRules(const Resource& resource);

// The default of an attribute, or nullopt: Default, else DefaultFunc.
Result<std::optional<Value>> DefaultOf(const Schema& s);

}  // namespace tfsdk::schema
