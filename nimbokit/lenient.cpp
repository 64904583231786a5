/*
 * Turns JSON values of uncertain kind into one text form and then into the integer, number, string
 * or flag that a record field needs. A Reader looks up a key, TextForm flattens what it finds, and
 * a treatment such as AsText or unmarshalInt interprets the result without seeing the original
 * JSON kind. ParseInt and ParseFloat do the strict parsing underneath, while FormatFloat writes
 * numbers for both TextForm and unmarshalStr. The first failure stays in the Reader's error_,
 * which the reads check before touching their output.
 */
#include "nimbokit/lenient.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace nimbokit {
namespace lenient {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

tfsdk::Error SyntaxError(std::string_view what, std::string_view text) {
  return tfsdk::Error::New("invalid " + std::string(what) + " " + Quote(text));
}

tfsdk::Error RangeError(std::string_view what, std::string_view text) {
  return tfsdk::Error::New(std::string(what) + " out of range " + Quote(text));
}

// Checks the decimal number grammar and returns the decimal exponent of the
// most significant non-zero digit (for telling overflow from underflow), or
// nothing when the text is not a number.
std::optional<long> CheckDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  long int_digits = 0;  // significant digits before the point
  long leading_frac_zeros = 0;
  bool any_digit = false, nonzero = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    any_digit = true;
    if (s[i] != '0') nonzero = true;
    if (nonzero) ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      any_digit = true;
      if (!nonzero && s[i] == '0') ++leading_frac_zeros;
      if (s[i] != '0') nonzero = true;
    }
  }
  if (!any_digit) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Digits past this limit are still consumed but no longer counted, which keeps the exponent
      // below 1000000 and free of overflow however long the text is.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // "123e2" gives 2 + 3 - 1 = 4, and "0.05" gives 0 - 1 - 1 = -2.
  return int_digits > 0 ? exponent + int_digits - 1 : exponent - leading_frac_zeros - 1;
}

}  // namespace

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits in exponent form, "d.ddde+XX", expanded
  // here to plain notation.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus, so without this step the exponent of "2e+03"
  // would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exponent >= 0) {
    // 1234.5 arrives as digits "12345" with exponent 3, so four digits go before the point; 2000
    // arrives as "2" with the same exponent and is padded with three zeros.
    const size_t int_len = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    // An exponent of -7 puts six zeros between the point and the first digit.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

// Kinds merge here: a string holding "<nil>" reads like a missing key, and the string "true" like
// the boolean.
std::string TextForm(const json::Json* value) {
  if (value == nullptr || value->is_null()) return std::string(kNoValue);
  if (value->is_string()) return value->get_ref<const std::string&>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number()) return FormatFloat(json::NumberValue(*value));
  return value->dump();
}

tfsdk::Result<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return SyntaxError("integer", text);
  for (char c : digits) {
    if (!IsDigit(c)) return SyntaxError("integer", text);
  }
  // Accumulate as a negative number so that the minimum fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : digits) {
    const int d = c - '0';
    // Division truncates toward zero, which makes the bound exact: at -922337203685477580 a next
    // digit of 8 passes and reaches the minimum, while 9 is refused before the multiplication can
    // overflow.
    if (value < (kMin + d) / 10) return RangeError("integer", text);
    value = value * 10 - d;
  }
  if (!negative) {
    // "9223372036854775808" fits only with a minus sign; negating the minimum would overflow.
    if (value == kMin) return RangeError("integer", text);
    value = -value;
  }
  return value;
}

tfsdk::Result<double> ParseFloat(std::string_view text) {
  // The grammar check comes first because std::from_chars also accepts spellings such as "inf" and
  // "nan". It also guarantees at least one digit, so front() below has a character to read.
  std::optional<long> magnitude = CheckDecimal(text);
  if (!magnitude) return SyntaxError("number", text);
  std::string_view s = text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is an error.
    if (*magnitude > 0) return RangeError("number", text);
    value = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return SyntaxError("number", text);
  }
  if (std::isinf(value)) return RangeError("number", text);
  return negative ? -value : value;
}

std::string AsText(std::string_view form) {
  return form == kNoValue ? std::string() : std::string(form);
}

// ParseInt fails alike for bad syntax and for overflow, so the digits are checked again to tell
// them apart: "99999999999999999999" gives the maximum, while "12a", "4.5" and "<nil>" give 0.
int64_t AsLenientInt(std::string_view form) {
  tfsdk::Result<int64_t> parsed = ParseInt(form);
  if (parsed) return *parsed;
  // A well-formed integer beyond the range clamps to the nearest end.
  std::string_view digits = form;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (!IsDigit(c)) return 0;
  }
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

tfsdk::Result<int64_t> AsStrictInt(std::string_view form) {
  return ParseInt(form);
}

bool AsFlag(std::string_view form) {
  return form == "true";
}

// Keeps a pointer to the value, not a copy, so the value must outlive the Reader. A null sets
// neither object_ nor error_, which leaves ok() true and makes each key read as missing.
Reader::Reader(const json::Json& value) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    error_ = json::KindError(value, "an object", "");
  }
}

const json::Json* Reader::Find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

void Reader::Text(std::string_view key, std::string& out) {
  if (ok()) out = AsText(Form(key));
}

// A missing key stores 0, and a failure leaves out as it was. The number 5.0 is accepted because
// its text form is "5"; 5.5 is an error.
void Reader::Int(std::string_view key, int64_t& out) {
  if (!ok()) return;
  tfsdk::Result<int64_t> v = unmarshalInt(Form(key));
  if (v) {
    out = *v;
  } else {
    error_ = v.error();
  }
}

void Reader::LenientInt(std::string_view key, int64_t& out) {
  if (ok()) out = AsLenientInt(Form(key));
}

// Unlike Int, this fails on a missing key, a null or an empty string.
void Reader::StrictInt(std::string_view key, int64_t& out) {
  if (!ok()) return;
  tfsdk::Result<int64_t> v = AsStrictInt(Form(key));
  if (v) {
    out = *v;
  } else {
    error_ = v.error();
  }
}

void Reader::NumericText(std::string_view key, std::string& out) {
  if (!ok()) return;
  tfsdk::Result<std::string> v = unmarshalStr(Form(key));
  if (v) {
    out = std::move(*v);
  } else {
    error_ = v.error();
  }
}

// A missing key clears the flag instead of keeping the caller's default.
void Reader::Flag(std::string_view key, bool& out) {
  if (ok()) out = AsFlag(Form(key));
}

}  // namespace lenient

tfsdk::Result<int64_t> unmarshalInt(std::string_view text) {
  if (text.empty() || text == lenient::kNoValue) return int64_t{0};
  return lenient::ParseInt(text);
}

// The shortcuts compare text, not value: "0" gives an empty string, but "0.0" is parsed and comes
// back as "0".
tfsdk::Result<std::string> unmarshalStr(std::string_view text) {
  if (text.empty() || text == lenient::kNoValue || text == "0" || text == "false") {
    return std::string();
  }
  tfsdk::Result<double> v = lenient::ParseFloat(text);
  if (!v) return v.error();
  return lenient::FormatFloat(*v);
}

}  // namespace nimbokit
