// Write-only attributes (Schema::WriteOnly): values the host passes in the
// configuration and never stores. The host checks that every planned and
// stored object it gets holds null for each of them, so the server nulls
// them in every object it returns, whatever a callback wrote; and a host
// that does not say it keeps them out of state gets a validation error
// instead of a plan it would store or refuse.
//
// Thread safety: pure functions.
#pragma once

#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// `object` (a block value of `schema`) with every write-only attribute
// null, also inside nested blocks. Null and unknown objects are returned
// as they are.
Value NullWriteOnly(const SchemaMap& schema, const Value& object);

// One error per write-only attribute that `config` sets (a value or an
// unknown), with its path, for a host that does not allow them.
Diagnostics RefuseWriteOnly(const SchemaMap& schema, const Value& config);

}  // namespace tfsdk::schema
