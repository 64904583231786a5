/*
 * Splits URL-encoded text into fields and recognises the media type of such bodies. ParseForm cuts
 * the raw text at its separators first and decodes each half afterwards, so an escaped "&" or "="
 * stays part of its name or value. Malformed input is not an error: odd escapes are kept as text
 * and missing parts become empty strings.
 */
#include "sim/form.h"

#include <cctype>

namespace nimbosim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Two hex digits make one byte: "%2F" gives 2 * 16 + 15 = 47, which is "/".
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

FormFields ParseForm(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Without "=", eq is npos and substr takes the whole pair as the name.
    std::string name = DecodeComponent(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : DecodeComponent(pair.substr(eq + 1));
    fields[std::move(name)].push_back(std::move(value));
  }
  return fields;
}

bool IsFormContentType(std::string_view content_type) {
  std::string_view media = Trim(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (media.size() != kForm.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    // The cast keeps bytes above 0x7f from reaching tolower as negative values, which would be
    // undefined.
    if (std::tolower(static_cast<unsigned char>(media[i])) != kForm[i]) return false;
  }
  return true;
}

}  // namespace nimbosim
