// Internal to tfsdk_schema: reading a type from an already parsed JSON tree
// (the dynamic-value wrapper of JSON state carries its type that way).
#pragma once

#include "tfsdk/result.h"
#include "tfsdk/schema/json_tree.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema::internal {

Result<Type> TypeFromJSONNode(const JSONNode& node);

}  // namespace tfsdk::schema::internal
