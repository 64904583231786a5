// The host's encoded values to and from values of a type, the one place
// both protocols' servers convert them.
//
// Thread safety: pure functions.
#pragma once

#include "tfsdk/result.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The value as msgpack, the form the host is always answered in.
DynamicValue EncodeDynamicValue(const Value& value);

// The host's value as `type`: msgpack when there is any, JSON otherwise; a
// value with neither is null.
Result<Value> DecodeDynamicValue(const DynamicValue& encoded, const Type& type);

}  // namespace tfsdk::schema
