#include "tfsdk/serve/negotiate.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tfsdk::serve {
namespace {

// Decimal integer with an optional sign and nothing else (no blanks).
bool ParseVersion(std::string_view piece, int64_t* out) {
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t len = Utf8Length(text, i)) {
        out.append(text.substr(i, len));
        i += len;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(static_cast<char>(c));
        } else {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

Negotiated NegotiateVersion(std::string_view host_versions) {
  Negotiated result;
  std::vector<int64_t> listed;
  if (!host_versions.empty()) {
    size_t start = 0;
    while (true) {
      size_t comma = host_versions.find(',', start);
      std::string_view piece = host_versions.substr(start, comma - start);
      int64_t v = 0;
      if (ParseVersion(piece, &v)) {
        listed.push_back(v);
      } else {
        result.warnings.push_back("server sent invalid plugin version " + QuoteString(piece));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  result.version = kOfferedVersions[std::size(kOfferedVersions) - 1];
  for (int offered : kOfferedVersions) {
    if (std::find(listed.begin(), listed.end(), offered) != listed.end()) {
      result.version = offered;
      break;
    }
  }
  return result;
}

}  // namespace tfsdk::serve
