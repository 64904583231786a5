/*
 * Splits CIDR text at the first slash, reads the prefix by hand and the address with inet_pton,
 * then masks the address bytes. One buffer serves both results, so the full address must be
 * printed before masking and the network after it.
 */
#include "nimbokit/ipnet.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace nimbokit {
namespace {

tfsdk::Error Invalid(std::string_view text) {
  return tfsdk::Error::New("invalid CIDR address: " + std::string(text));
}

std::string Print(int family, const unsigned char* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, bytes, buf, sizeof buf) == nullptr) return "";
  return buf;
}

}  // namespace

tfsdk::Result<CIDR> ParseCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Invalid(text);
  const std::string address(text.substr(0, slash));
  const std::string_view prefix = text.substr(slash + 1);
  if (prefix.empty()) return Invalid(text);
  int bits = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return Invalid(text);
    bits = bits * 10 + (c - '0');
    // Checking at each digit keeps bits from overflowing on long input.
    if (bits > 128) return Invalid(text);
  }
  // c_str() would end at an embedded null, hiding whatever follows it.
  if (address.find('\0') != std::string::npos) return Invalid(text);

  unsigned char bytes[16] = {};
  int family = AF_INET;
  size_t length = 4;
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return Invalid(text);
    family = AF_INET6;
    length = 16;
  }
  if (bits > static_cast<int>(length * 8)) return Invalid(text);

  CIDR cidr;
  cidr.IP = Print(family, bytes);
  for (size_t i = 0; i < length; ++i) {
    const int keep = bits - static_cast<int>(i * 8);
    if (keep <= 0) {
      bytes[i] = 0;
    } else if (keep < 8) {
      bytes[i] &= static_cast<unsigned char>(0xFF << (8 - keep));
    }
  }
  cidr.Net.IP = Print(family, bytes);
  cidr.Net.Bits = bits;
  cidr.Net.V4 = family == AF_INET;
  return cidr;
}

}  // namespace nimbokit
