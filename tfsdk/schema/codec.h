// Encodings of values as the host speaks them, driven by the type:
// msgpack (every request and response value), JSON (stored state), and the
// old flat-map form (old stored state, the old protocol's planned objects).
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

// What the old host writes in flat maps and raw configurations for a value
// not known yet.
inline constexpr std::string_view kFlatmapUnknownMarker = "74D93920-ED26-11E3-AC10-0800200C9A66";

// Where a flat map comes from decides what it may hold.
enum class FlatmapSource {
  // Old stored state: it cannot hold unknowns, so the marker is an error, and
  // errors name the stored state ("stored state \"id\": ...").
  kStoredState,
  // An object the old protocol plans with: the marker, as a primitive, a
  // count or an object's own value, is an unknown value; errors name the key.
  kPlannedObject,
};

// The flat-map form of a value ("name.#", "name.0", "tags.%", ...).
// `type` must be an object type. Keys that are not in the type are dropped;
// lists and sets without a count, and maps without one, are null; set
// elements are grouped by their hash key; the unknown marker is as `source`
// says.
Result<Value> DecodeFlatmap(const std::map<std::string, std::string>& flat, const Type& type,
                            FlatmapSource source = FlatmapSource::kStoredState);

}  // namespace tfsdk::schema
