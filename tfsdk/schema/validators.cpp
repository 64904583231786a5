#include "tfsdk/schema/validators.h"

#include <cstdint>
#include <cstdio>

namespace tfsdk::schema {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      default:
        break;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
      ++i;
      continue;
    }
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out += "\"";
  return out;
}

ValidationResult NoZeroValues(const Value& value, const std::string& key) {
  ValidationResult r;
  if (value.IsNull() || value.IsUnknown()) return r;
  switch (value.type().kind()) {
    case Type::Kind::kString:
      if (value.AsString().empty()) {
        r.Errors.push_back(Error::New(Quote(key) + " must not be empty, got \"\""));
      }
      break;
    case Type::Kind::kNumber:
      if (value.AsNumber() == Number::FromInt(0)) {
        r.Errors.push_back(Error::New(Quote(key) + " must not be zero, got 0"));
      }
      break;
    default:
      break;
  }
  return r;
}

ValidateFunc StringValidator(
    std::function<Error(const std::string& value, const std::string& key)> check) {
  return [check = std::move(check)](const Value& value, const std::string& key) {
    ValidationResult r;
    if (value.IsNull() || value.IsUnknown()) return r;
    if (value.type().kind() != Type::Kind::kString) {
      r.Errors.push_back(Error::New("expected type of " + key + " to be string"));
      return r;
    }
    if (Error e = check(value.AsString(), key)) r.Errors.push_back(e);
    return r;
  };
}

}  // namespace tfsdk::schema
