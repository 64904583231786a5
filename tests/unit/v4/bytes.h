// Test helpers: bytes as spaced hex, and a decoder over a byte string.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve::v4::testing {

inline std::string FromHex(const std::string& hex) {
  std::string out, digits;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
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
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// A decoder reading from an in-memory stream.
struct MemoryStream {
  std::string data;
  size_t pos = 0;
  gob::Decoder::ReadFn Reader() {
    return [this](char* buf, size_t n) {
      if (data.size() - pos < n) return false;
      std::memcpy(buf, data.data() + pos, n);
      pos += n;
      return true;
    };
  }
};

}  // namespace tfsdk::serve::v4::testing
