// Validation of a configuration value against its schema, as the host asks
// for it before planning: unknown values are skipped; values for
// computed-only attributes are refused; int attributes must be whole
// numbers; list and set counts must respect MinItems/MaxItems; every
// ValidateFunc runs on its known value. Diagnostics carry attribute paths.
//
// Thread safety: pure function (apart from what the ValidateFuncs do).
#pragma once

#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

Diagnostics ValidateConfig(const SchemaMap& schema, const Value& config);

}  // namespace tfsdk::schema
