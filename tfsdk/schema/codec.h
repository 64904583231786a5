// Encodings of values as the host speaks them, driven by the type:
// msgpack (every request and response value), JSON (stored state), and the
// old flat-map form of stored state.
//
// Thread safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tfsdk/result.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// msgpack. Decoding accepts every format of a family (all int widths,
// float32/64, numbers as decimal strings), treats every extension value as
// unknown, and reports bad input as an error value. Refinements of unknowns
// are dropped. Encoding writes unknowns as the unrefined extension.
Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
std::string EncodeMsgpack(const Value& value);

// JSON state. Missing object attributes decode as null; extra attributes are
// an error. Encoding fails on unknown values.
Result<Value> DecodeJSON(std::string_view json, const Type& type);
Result<std::string> EncodeJSON(const Value& value);

// The flat-map form of old stored state ("name.#", "name.0", "tags.%", ...).
Result<Value> DecodeFlatmap(const std::map<std::string, std::string>& flat, const Type& type);

}  // namespace tfsdk::schema
