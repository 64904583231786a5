// Lenient decoding for the records whose fields the service sends sometimes
// as strings, sometimes as numbers, booleans or null.
//
// Every treatment starts from the text form of a value:
//   string        its characters, unchanged
//   number        plain decimal, shortest text that reads back as the same
//                 64-bit float, never exponent form (5.0 -> "5", 1e-7 ->
//                 "0.0000001", -0 -> "-0"); numbers are held as 64-bit
//                 floats first, so integers above 2^53 are not always
//                 carried exactly
//   true, false   "true", "false"
//   no value      "<nil>" (key missing or null)
//   array, object their compact JSON text
//
// A record decoder opens its value with Reader (an object, or null meaning
// "every key has no value"), then reads its keys in a fixed order; the first
// failing treatment ends the decoding and later keys are not looked at.
//
// Thread safety: pure functions; a Reader belongs to one decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nimbokit/json_decode.h"
#include "tfsdk/quote.h"
#include "tfsdk/result.h"

namespace nimbokit {

// The integer treatment: "" and "<nil>" give 0; other texts must be a
// base-10 signed 64-bit integer, else a number-format error quoting the text.
tfsdk::Result<int64_t> unmarshalInt(std::string_view text);

// The numeric-text treatment: "", "<nil>", "0" and "false" give ""; other
// texts must be a decimal number (64-bit float range) and are written back in
// plain shortest form ("10.50" -> "10.5", "2e3" -> "2000"), else a
// number-format error quoting the text. Infinity and NaN spellings are not
// numbers here.
tfsdk::Result<std::string> unmarshalStr(std::string_view text);

namespace lenient {

inline constexpr std::string_view kNoValue = "<nil>";

// Shortest round-trip decimal text of a finite double, never in exponent form.
std::string FormatFloat(double value);

// The text form of a value; null pointer means the key is missing.
std::string TextForm(const json::Json* value);

// Base-10 signed 64-bit integer: optional "+" or "-", then digits only.
tfsdk::Result<int64_t> ParseInt(std::string_view text);
// Decimal floating-point number: optional sign, digits with an optional
// fraction, optional exponent; out of the 64-bit float range is an error.
tfsdk::Result<double> ParseFloat(std::string_view text);

// Treatments on a text form.
std::string AsText(std::string_view form);                  // "<nil>" -> ""
int64_t AsLenientInt(std::string_view form);                // never fails: junk gives 0
tfsdk::Result<int64_t> AsStrictInt(std::string_view form);  // "<nil>" fails too
bool AsFlag(std::string_view form);                         // exactly "true"

// %q-style quoting for error messages.
using tfsdk::Quote;

class Reader {
 public:
  // Opens one record value. Anything but an object or null is an error,
  // reported by error() and making every read a no-op.
  explicit Reader(const json::Json& value);

  // The value under `key` (exact, case-sensitive), or null when missing.
  const json::Json* Find(std::string_view key) const;

  void Text(std::string_view key, std::string& out);
  void Int(std::string_view key, int64_t& out);
  void LenientInt(std::string_view key, int64_t& out);
  void StrictInt(std::string_view key, int64_t& out);
  void NumericText(std::string_view key, std::string& out);
  void Flag(std::string_view key, bool& out);

  // False once a read (or opening) failed; later reads do nothing.
  bool ok() const { return error_.ok(); }
  const tfsdk::Error& error() const { return error_; }

 private:
  std::string Form(std::string_view key) const { return TextForm(Find(key)); }

  const json::Json* object_ = nullptr;  // null for a JSON null
  tfsdk::Error error_;
};

}  // namespace lenient
}  // namespace nimbokit
