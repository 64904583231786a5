// The JSON form of API records, as the filter matching renders them: each
// field under its JSON key, in the field's kind (text as a string, integers
// and floating-point numbers as numbers, booleans as true/false, lists as
// arrays, nested records as objects). An integer that the service carries
// inside a JSON string is written the same way, as a string of its digits.
//
// Records with a JSONFields() table are encoded from it, so the keys can
// never drift from the decoding; records that decode themselves leniently
// (OS, BareMetalServer, StartupScript) have their own encoder here.
//
// Thread safety: pure functions.
#pragma once

#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "nimbokit/bare_metal_server.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/os.h"
#include "nimbokit/startup_script.h"
#include "tfsdk/result.h"

namespace nimbo {

template <typename T>
tfsdk::Result<nimbokit::json::Json> RecordJSON(const T& value);

tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::OS& os);
tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::BareMetalServer& server);
tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::StartupScript& script);

namespace detail {

// A floating-point value that JSON cannot hold (NaN, infinities).
tfsdk::Error UnsupportedFloat(double value);

template <typename R, typename M>
tfsdk::Error EncodeField(const R& record, const nimbokit::json::Field<R, M>& field,
                         nimbokit::json::Json& out) {
  const M& member = record.*(field.member);
  if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
    if (field.carried == nimbokit::json::Carried::InString) {
      out[std::string(field.key)] = std::to_string(member);
      return {};
    }
  }
  auto encoded = RecordJSON(member);
  if (!encoded.ok()) return encoded.error();
  out[std::string(field.key)] = std::move(*encoded);
  return {};
}

}  // namespace detail

template <typename T>
tfsdk::Result<nimbokit::json::Json> RecordJSON(const T& value) {
  using nimbokit::json::Json;
  if constexpr (std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json(value);
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return detail::UnsupportedFloat(value);
    return Json(static_cast<double>(value));
  } else if constexpr (nimbokit::json::IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) {
      auto encoded = RecordJSON(element);
      if (!encoded.ok()) return encoded.error();
      array.push_back(std::move(*encoded));
    }
    return array;
  } else if constexpr (nimbokit::json::FieldRecord<T>) {
    Json object = Json::object();
    tfsdk::Error err;
    static constexpr auto fields = T::JSONFields();
    std::apply(
        [&](const auto&... field) {
          ((err = err ? err : detail::EncodeField(value, field, object)), ...);
        },
        fields);
    if (err) return err;
    return object;
  } else {
    static_assert(nimbokit::json::FieldRecord<T>, "this type has no JSON form");
  }
}

}  // namespace nimbo
