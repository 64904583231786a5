#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tfsdk/schema/value.h"

namespace tfsdk::schema {
namespace {

// Longest plain decimal text we accept. Far beyond any float64 (about 330
// characters at most) and any configuration literal, while keeping an input
// such as "1e999999999" from expanding into a gigabyte of zeros.
constexpr size_t kMaxDecimalChars = 4096;
constexpr int64_t kMaxExponent = 100000;

// Rewrites a decimal ("-12.50", "1e3", ".5", "1.5E-7") into its canonical
// plain form: no exponent, no leading zeros before the point, no trailing
// zeros after it, no "-0" ("-12.5", "1000", "0.5", "0.00000015").
Result<std::string> NormaliseDecimal(std::string_view s) {
  const std::string_view original = s;
  auto invalid = [&] { return Error::New("invalid number \"" + std::string(original) + "\""); };
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  int64_t point = 0;  // digits before the decimal point
  bool seen_digit = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    digits += s[i];
    seen_digit = true;
  }
  point = static_cast<int64_t>(digits.size());
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      digits += s[i];
      seen_digit = true;
    }
  }
  if (!seen_digit) return invalid();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
    if (i >= s.size()) return invalid();
    int64_t exponent = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      exponent = exponent * 10 + (s[i] - '0');
      if (exponent > kMaxExponent) return Error::New("number out of range");
    }
    point += exp_negative ? -exponent : exponent;
  }
  if (i != s.size()) return invalid();

  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= static_cast<int64_t>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return std::string("0");

  const int64_t n = static_cast<int64_t>(digits.size());
  const int64_t length = point <= 0 ? 2 - point + n : std::max(point, n) + (point < n ? 1 : 0);
  if (length + 1 > static_cast<int64_t>(kMaxDecimalChars)) return Error::New("number out of range");

  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

// The shortest plain decimal that reads back as the same double, and among
// those the closest: a fraction prints as the host prints it (0.1 is "0.1"),
// an integral double prints exactly (2^60 is "1152921504606846976", not a
// rounded "1152921504606847000"), so it equals the same integer sent as an int.
std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[512];  // the longest, 2^1024 - 2^971 or the smallest subnormal, needs about 330
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  Result<std::string> text = NormaliseDecimal(std::string_view(buf, end - buf));
  return text ? *text : "0";
}

bool IsIntegralDouble(double d) {
  return std::isfinite(d) && std::trunc(d) == d;
}

}  // namespace

Number::Number() = default;

Number Number::FromInt(int64_t value) {
  Number n;
  n.form_ = Form::kInt;
  n.int_ = value;
  return n;
}

Number Number::FromDouble(double value) {
  Number n;
  n.form_ = Form::kDouble;
  n.double_ = value;
  return n;
}

Result<Number> Number::FromText(std::string_view text) {
  Result<std::string> canonical = NormaliseDecimal(text);
  if (!canonical) return canonical.error();
  // Beyond the float64 range nothing can read the number back from JSON
  // state, and the host never produces one; refuse it here once for all.
  const std::string& c = *canonical;
  if (c.rfind("0.", 0) != 0 && c.rfind("-0.", 0) != 0) {
    double d = 0;
    auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), d);
    if (ec == std::errc::result_out_of_range || std::isinf(d)) {
      return Error::New("number out of range");
    }
  }
  Number n;
  n.form_ = Form::kText;
  n.text_ = std::move(*canonical);
  return n;
}

std::optional<int64_t> Number::AsInt64() const {
  switch (form_) {
    case Form::kInt:
      return int_;
    case Form::kDouble:
      // [-2^63, 2^63): both bounds are exact doubles.
      if (IsIntegralDouble(double_) && double_ >= -9223372036854775808.0 &&
          double_ < 9223372036854775808.0) {
        return static_cast<int64_t>(double_);
      }
      return std::nullopt;
    case Form::kText: {
      if (text_.find('.') != std::string::npos) return std::nullopt;
      int64_t v = 0;
      auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
      if (ec != std::errc() || end != text_.data() + text_.size()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

double Number::AsDouble() const {
  switch (form_) {
    case Form::kInt:
      return static_cast<double>(int_);
    case Form::kDouble:
      return double_;
    case Form::kText: {
      double v = 0;
      auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
      if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the canonical text tells which.
        const bool negative = text_[0] == '-';
        const bool tiny = text_.rfind(negative ? "-0." : "0.", 0) == 0;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
      }
      return v;
    }
  }
  return 0;
}

bool Number::IsInteger() const {
  switch (form_) {
    case Form::kInt:
      return true;
    case Form::kDouble:
      return IsIntegralDouble(double_);
    case Form::kText:
      return text_.find('.') == std::string::npos;
  }
  return false;
}

std::string Number::Text() const {
  switch (form_) {
    case Form::kInt:
      return std::to_string(int_);
    case Form::kDouble:
      return DoubleText(double_);
    case Form::kText:
      return text_;
  }
  return "0";
}

bool Number::operator==(const Number& other) const {
  if (form_ == Form::kInt && other.form_ == Form::kInt) return int_ == other.int_;
  if (form_ == Form::kText && other.form_ == Form::kText) return text_ == other.text_;
  return Text() == other.Text();
}

}  // namespace tfsdk::schema
