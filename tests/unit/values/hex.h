// Test helpers: bytes written as spaced hex ("d4 00 00") and back.
#pragma once

#include <cstdio>
#include <string>

namespace tfsdk::schema::testing {

// Spaces are skipped before digits are paired, so "d400 00" and "d4 00 00" give the same three
// bytes.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  std::string out;
  char buf[4];
  // Iterating as unsigned char keeps a byte such as 0xff from being sign-extended and printed as
  // "ffffffff".
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace tfsdk::schema::testing
