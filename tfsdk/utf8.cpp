/*
 * Decodes, checks and repairs UTF-8 one sequence at a time. The check and the repair both step by
 * the length DecodeUTF8 returns, so they agree on what is valid.
 */
#include "tfsdk/utf8.h"

namespace tfsdk {

// Needs i < s.size(); on failure `cp` keeps its old value.
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  // Keeps the lead byte's payload bits: for n = 3 the mask is 0x0F, so 0xE2 gives 2.
  uint32_t value = c & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    value = (value << 6) | (cc & 0x3F);
  }
  // Smallest value per length: C0 80 decodes to 0, below 0x80, and is refused as overlong.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return n;
}

bool IsValidUTF8(std::string_view s) {
  uint32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (IsValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  uint32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = DecodeUTF8(s, i, cp); n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacementCharacter);
      // Moving one byte keeps valid text that follows: E2 41 becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace tfsdk
