// Building the objects the host stores from what callbacks wrote.
//
// Every object returned is wholly known, has every attribute, and keeps
// nested blocks as (possibly empty) collections.
//
// Thread safety: pure functions (UpgradeState logs dropped attributes).
#pragma once

#include <string>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// After a successful create or update (or a create that failed after
// setting the ID): the planned object with the written attributes on top.
// Known planned values are kept (the host holds apply to the plan), except
// a computed attribute left null in the configuration and not `drifting`
// that was written with another value: it takes the written value, so the
// host reports the undeclared change. Unknowns take the written value, else
// the prior value, else null. The `id` is d.Id().
Value AppliedState(const SchemaMap& schema, const Value& planned, const Value& prior,
                   const ResourceData& d, const std::vector<std::string>& drifting = {});

// After a failed update: the prior object, with the new values of the
// attributes marked with SetPartial, and outside partial-state mode also of
// the attributes written with Set. A new value is the one written with Set
// when there is one (what happened), else the planned one. Attributes the
// update may not have applied keep their prior values, so the next plan
// proposes them again.
Value FailedUpdateState(const SchemaMap& schema, const Value& planned, const Value& prior,
                        const ResourceData& d);

// After a create that failed once the object had its ID: every attribute as
// the callback wrote it, else as planned (unknowns null). The host taints
// the object; nothing holds it to the plan.
Value FailedCreateState(const SchemaMap& schema, const Value& planned, const ResourceData& d);

// After a successful read: the stored object with the written attributes.
// For an optional attribute that is not computed, a written zero value
// ("" / 0 / false / empty) over a null one keeps the null, so that reading
// back an unset optional attribute is no change; computed and required
// attributes record what was written (after an import as after a create).
Value ReadState(const SchemaMap& schema, const Value& current, const ResourceData& d);

// What a data source's Read works on: the configuration with computed
// attributes it leaves null marked unknown (filled by Read, else null).
Value DataSourceBase(const SchemaMap& schema, const Value& config);

// Stored state (JSON or flat-map) as an object of the current schema.
// Attributes the schema no longer has are dropped with a "[WARN]" log line.
Result<Value> UpgradeState(const SchemaMap& schema, const Type& type, const std::string& type_name,
                           const RawState& raw);

}  // namespace tfsdk::schema
