// Record decoding from parsed JSON values: the reference rules every other
// way of decoding (json_decode.h, json_direct.h) must match.
//
// A record declares its keys once, as a static JSONFields() returning a tuple
// of Field{JSON key, member pointer}, and gets the ordinary decoding:
//   - object keys are matched to the record's keys, an exact match first,
//     otherwise a match that ignores ASCII letter case (first such field);
//   - keys that match no field are ignored;
//   - JSON null leaves a field as it was;
//   - a value of the wrong JSON kind for a field is an error (an integer
//     field takes only integral number literals: 10.0 and 1.5 are errors).
// A record that must decode itself leniently instead provides a member
//   tfsdk::Error UnmarshalJSON(const json::Json& value);
// which is called for every value of that record type (also for null).
//
// Lists: std::vector<T> decodes a JSON array in order. Keyed<T> decodes an
// object that maps IDs to records and keeps the reply's own order.
//
// Nothing here throws: errors come back as values.
//
// Thread safety: free functions on caller-owned data; run them concurrently.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tfsdk/result.h"

namespace nimbokit::json {

// Object members keep the order of the text.
using Json = nlohmann::ordered_json;

// Parses one JSON text (nothing but white space may follow the value).
// Nesting deeper than a few thousand levels is rejected. Strings decode
// leniently: each byte that is not valid UTF-8 and each unpaired surrogate
// escape becomes U+FFFD (see json_repair.h).
tfsdk::Result<Json> Parse(std::string_view text);

// Parses one JSON text like Parse, but when the top-level value is the
// `container` asked for, hands each of its members to `each` (with its key;
// "" in an array) as soon as it is complete and keeps none of them: a large
// listing is never held as a whole tree. Returns the top-level value (a
// container without those members), or the first error of `each` or of the
// parse.
enum class Container { kObject, kArray };
using MemberSink = std::function<tfsdk::Error(const std::string& key, const Json& member)>;
tfsdk::Result<Json> ParseMembers(std::string_view text, Container container,
                                 const MemberSink& each);

// "string", "number", "boolean", "null", "array", "object".
std::string KindName(const Json& value);

// The error for a value of the wrong kind; `where` names the JSON key, if any.
tfsdk::Error KindError(const Json& value, std::string_view want, std::string_view where);

// A JSON number as a 64-bit float; the literal -0 gives negative zero.
double NumberValue(const Json& number);

// True when the two keys are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

// How a field's value is carried.
enum class Carried {
  Plain,     // as its own JSON kind
  InString,  // inside a JSON string: the string "201" for the integer 201
};

template <typename R, typename M>
struct Field {
  std::string_view key;
  M R::*member;
  Carried carried = Carried::Plain;
};
template <typename R, typename M>
Field(std::string_view, M R::*) -> Field<R, M>;
template <typename R, typename M>
Field(std::string_view, M R::*, Carried) -> Field<R, M>;

// An object keyed by ID, decoded in the reply's order. Decoding into a
// Keyed that already holds entries merges: an entry whose key is already
// present is replaced in place, new keys are appended.
template <typename T>
struct Keyed {
  std::vector<std::pair<std::string, T>> entries;

  std::vector<T> Values() const& {
    std::vector<T> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(e.second);
    return out;
  }
  std::vector<T> Values() && {
    std::vector<T> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.second));
    return out;
  }
  // The entry met last when walking the object, or null when empty.
  const T* Last() const { return entries.empty() ? nullptr : &entries.back().second; }
};

template <typename T>
concept FieldRecord = requires {
  T::JSONFields();
};

template <typename T>
concept LenientRecord = requires(T& record, const Json& value) {
  { record.UnmarshalJSON(value) } -> std::same_as<tfsdk::Error>;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsKeyed : std::false_type {};
template <typename T>
struct IsKeyed<Keyed<T>> : std::true_type {};

// Scalars of the ordinary decoding.
tfsdk::Error DecodeString(const Json& value, std::string& out, std::string_view where);
tfsdk::Error DecodeBool(const Json& value, bool& out, std::string_view where);
tfsdk::Error DecodeInt(const Json& value, int64_t& out, std::string_view where);
tfsdk::Error DecodeFloat(const Json& value, double& out, std::string_view where);
// An integer carried in a JSON string; null leaves `out` alone.
tfsdk::Error DecodeIntInString(const Json& value, int64_t& out, std::string_view where);

template <typename T>
tfsdk::Error Decode(const Json& value, T& out, std::string_view where = {});

namespace detail {

template <typename T>
tfsdk::Error DecodeInteger(const Json& value, T& out, std::string_view where, Carried carried) {
  static_assert(std::is_signed_v<T>, "integer fields are signed");
  int64_t wide = 0;
  tfsdk::Error err = carried == Carried::InString ? DecodeIntInString(value, wide, where)
                                                  : DecodeInt(value, wide, where);
  if (err || value.is_null()) return err;
  if constexpr (sizeof(T) < sizeof(int64_t)) {
    if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) {
      return KindError(value, "a smaller integer", where);
    }
  }
  out = static_cast<T>(wide);
  return {};
}

template <typename R, typename M>
tfsdk::Error DecodeField(const Json& value, R& record, const Field<R, M>& field) {
  M& target = record.*(field.member);
  if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
    return DecodeInteger(value, target, field.key, field.carried);
  } else {
    if (field.carried == Carried::InString) {
      return tfsdk::Error::New("internal: only integers can be carried in strings");
    }
    return Decode(value, target, field.key);
  }
}

template <FieldRecord R>
tfsdk::Error DecodeRecord(const Json& value, R& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_object()) return KindError(value, "object", where);
  static constexpr auto fields = R::JSONFields();
  for (const auto& item : value.items()) {
    // Named apart: lambdas of some compilers cannot capture structured bindings.
    const std::string& key = item.key();
    const Json& member = item.value();
    bool found = false;
    tfsdk::Error err;
    auto try_field = [&](const auto& field, bool fold) {
      if (found) return;
      if (fold ? EqualFold(field.key, key) : field.key == key) {
        found = true;
        err = DecodeField(member, out, field);
      }
    };
    std::apply([&](const auto&... f) { (try_field(f, false), ...); }, fields);
    std::apply([&](const auto&... f) { (try_field(f, true), ...); }, fields);
    if (err) return err;
  }
  return {};
}

template <typename T>
tfsdk::Error DecodeKeyed(const Json& value, Keyed<T>& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_object()) return KindError(value, "object", where);
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < out.entries.size(); ++i) index.emplace(out.entries[i].first, i);
  for (const auto& [key, member] : value.items()) {
    T record{};
    if (auto err = Decode(member, record, key)) return err;
    auto [it, added] = index.emplace(key, out.entries.size());
    if (added) {
      out.entries.emplace_back(key, std::move(record));
    } else {
      out.entries[it->second].second = std::move(record);
    }
  }
  return {};
}

template <typename T>
tfsdk::Error DecodeArray(const Json& value, std::vector<T>& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_array()) return KindError(value, "array", where);
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    if (auto err = Decode(element, item, where)) return err;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

}  // namespace detail

template <typename T>
tfsdk::Error Decode(const Json& value, T& out, std::string_view where) {
  if constexpr (LenientRecord<T>) {
    return out.UnmarshalJSON(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return DecodeString(value, out, where);
  } else if constexpr (std::is_same_v<T, bool>) {
    return DecodeBool(value, out, where);
  } else if constexpr (std::is_integral_v<T>) {
    return detail::DecodeInteger(value, out, where, Carried::Plain);
  } else if constexpr (std::is_floating_point_v<T>) {
    double wide = 0;
    if (auto err = DecodeFloat(value, wide, where)) return err;
    if (!value.is_null()) out = static_cast<T>(wide);
    return {};
  } else if constexpr (IsVector<T>::value) {
    return detail::DecodeArray(value, out, where);
  } else if constexpr (IsKeyed<T>::value) {
    return detail::DecodeKeyed(value, out, where);
  } else if constexpr (FieldRecord<T>) {
    return detail::DecodeRecord(value, out, where);
  } else {
    static_assert(FieldRecord<T>, "this type has no JSON decoding");
  }
}

}  // namespace nimbokit::json
