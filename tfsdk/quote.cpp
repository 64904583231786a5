/*
 * Builds quoted text in which control characters and broken bytes show up as visible escapes.
 * Quote walks the bytes, handles ASCII itself and gives the rest to DecodeUTF8; IsPrintable then
 * decides between copying the sequence and an escape from AppendHex. ErrorStructText puts an
 * error's message through the same path.
 */
#include "tfsdk/quote.h"

#include <cstdint>
#include <cstdio>

#include "tfsdk/utf8.h"

namespace tfsdk {
namespace {

// Code points shown escaped: controls, spaces other than ASCII space, format
// characters and private-use areas.
bool IsPrintable(uint32_t cp) {
  // Quote asks only about non-ASCII sequences, so it does not matter that this test also rejects
  // plain letters.
  if (cp < 0xA1 || cp == 0xAD || cp == 0x1680 || cp == 0x3000 || cp == 0xFEFF) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return false;
  if ((cp >= 0x205F && cp <= 0x206F) || (cp >= 0xE000 && cp <= 0xF8FF)) return false;
  if ((cp >= 0xFFF9 && cp <= 0xFFFB) || cp >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, const char* format, uint32_t value) {
  // The longest escape, "\U" with eight digits, takes 11 bytes with its terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
  out += buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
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
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHex(out, "\\x%02x", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = DecodeUTF8(s, i, cp);
    // Only one byte is consumed, so decoding resumes at the very next one; a lone 0xFF gives \xff.
    if (n == 0) {
      AppendHex(out, "\\x%02x", c);
      ++i;
    } else {
      if (IsPrintable(cp)) {
        out.append(s.substr(i, n));
      } else {
        AppendHex(out, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
      }
      i += n;
    }
  }
  out += '"';
  return out;
}

// Kind, detail and attribute are left out; success gives an empty quoted message.
std::string ErrorStructText(const Error& err) {
  return "Error{message: " + Quote(err.message()) + "}";
}

}  // namespace tfsdk
