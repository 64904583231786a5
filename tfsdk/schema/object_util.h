// Value helpers shared by planning, apply and ResourceData: converting a
// value to a schema type, filling zero values, normalising nested blocks and
// combining planned and written values.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "tfsdk/result.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The value as a value of `type`. Kinds must match (a string stays a
// string); lists, sets and tuples convert into each other, maps and objects
// too (missing object attributes become null). Errors name the mismatch.
Result<Value> Conform(const Value& value, const Type& type);

// Null and unknown values (at any depth) replaced by zero values.
Value ZeroFill(const Value& value);

// `object` (a block value of `schema`) with every nested block that is null
// turned into an empty collection, recursively. Null objects stay null.
Value NormalizeBlocks(const Value& object, const SchemaMap& schema);

// `value` with every unknown replaced by the value at the same place in
// `fallback` (object attribute, list index, map key) when that is wholly
// known, otherwise by null.
Value FillUnknowns(const Value& value, const Value& fallback);

// Combines what a callback wrote over a planned value: a known planned
// value is kept (the host holds the plan to it), an unknown one takes the
// written value, and collections and objects that are only partly known are
// combined element by element where they line up.
Value MergeWritten(const Value& planned, const Value& written, const Value& fallback);

// An object's attribute; a null value when the object is null, unknown or
// has no such attribute.
const Value& AttrOf(const Value& object, const std::string& name);

// An object value with one attribute replaced.
Value WithAttribute(const Value& object, const std::string& name, Value v);

}  // namespace tfsdk::schema
