#include "nimbokit/json_repair.h"

#include <cstdint>

#include "tfsdk/utf8.h"

namespace nimbokit::json {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1 when there is none.
int32_t EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int digit = HexDigit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(int32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(int32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

// Scans well-formed text fast; false when some repair is due.
bool NeedsNoRepair(std::string_view text) {
  if (!tfsdk::IsValidUTF8(text)) return false;
  for (size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 1)) {
    const int32_t unit = EscapedUnit(text, i);
    if (IsHigh(unit) || IsLow(unit)) return false;
  }
  return true;
}


std::string RepairText(std::string_view text) {
  if (NeedsNoRepair(text)) return std::string(text);
  const std::string valid = tfsdk::ToValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  bool in_string = false;
  for (size_t i = 0; i < valid.size();) {
    const char c = valid[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const int32_t unit = EscapedUnit(valid, i);
    if (IsHigh(unit) && IsLow(EscapedUnit(valid, i + 6))) {
      out.append(valid, i, 12);  // a pair stays as written
      i += 12;
    } else if (IsHigh(unit) || IsLow(unit)) {
      out.append("\\ufffd");
      i += 6;
    } else {
      // Any other escape: the backslash and the character it escapes.
      out.append(valid, i, 2);
      i += 2;
    }
  }
  return out;
}

}  // namespace nimbokit::json
