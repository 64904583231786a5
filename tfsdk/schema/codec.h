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
//
// Errors name the position where possible (".filter[0].name: string
// required"). Nesting deeper than 256 levels is an error, and every declared
// length is checked against the remaining input before anything is sized by
// it. Encoding writes numbers as the host does: integers that fit 64 bits as
// the smallest int, other float64 values as float64, decimal text as its
// string; object attributes sorted; known values in dynamic slots as
// [type JSON as bin, value].
Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
std::string EncodeMsgpack(const Value& value);

// JSON state. Missing object attributes decode as null; extra attributes are
// an error. Encoding fails on unknown values.
//
// Decoding keeps numbers exact (never through a double) and accepts numbers
// and bools given as strings and strings given as numbers or bools. Encoding
// writes every attribute, keys sorted, numbers as exact decimal text;
// infinities are an error. A dynamic slot is {"value":...,"type":...} for
// any value of a known type (nulls included), plain null otherwise.
Result<Value> DecodeJSON(std::string_view json, const Type& type);
Result<std::string> EncodeJSON(const Value& value);

// The flat-map form of old stored state ("name.#", "name.0", "tags.%", ...).
// `type` must be an object type. Keys that are not in the type are dropped;
// lists and sets without a count, and maps without one, are null; set
// elements are grouped by their hash key; the old unknown marker is an error
// (stored state cannot hold unknowns).
Result<Value> DecodeFlatmap(const std::map<std::string, std::string>& flat, const Type& type);

}  // namespace tfsdk::schema
