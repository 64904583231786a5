#include "nimbokit/json_scanner.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "tfsdk/utf8.h"

namespace nimbokit::json {
namespace {

// What a byte inside a string asks of the scanner.
enum : uint8_t {
  kPlain = 0,
  kQuote = 1,
  kBackslash = 2,
  kControl = 3,  // not allowed unescaped
  kHigh = 4,     // part of a multi-byte UTF-8 sequence
};

constexpr std::array<uint8_t, 256> MakeStringClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kHigh;
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  return classes;
}
constexpr std::array<uint8_t, 256> kStringClasses = MakeStringClasses();

uint8_t ClassOf(char c) {
  return kStringClasses[static_cast<unsigned char>(c)];
}

// Past the plain bytes of a string from p: to the first quote, backslash,
// control character or byte of a multi-byte sequence, or to `end`. Eight
// bytes at a time where the machine is little-endian (a listing's bytes are
// mostly inside strings).
const char* SkipPlain(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t quote = w ^ (kOnes * '"');
      const uint64_t backslash = w ^ (kOnes * '\\');
      // A byte's high bit is set in `special` when it is zero in `quote` or
      // in `backslash`, below 0x20 in `w`, or has its own high bit set; the
      // lowest such byte is exact (borrows only run upwards).
      const uint64_t special =
          ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w;
      if (const uint64_t hits = special & kHighs) {
        return p + std::countr_zero(hits) / 8;
      }
      p += 8;
    }
  }
  while (p < end && ClassOf(*p) == kPlain) ++p;
  return p;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at p (p + 4 <= end), or -1.
int32_t Hex4(const char* p) {
  int32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool Scanner::StringView(std::string_view& out, std::string& scratch) {
  if (Peek() != '"') return false;
  const char* start = ++p_;
  bool high = false;
  for (;;) {
    p_ = SkipPlain(p_, end_);
    if (p_ == end_) return false;
    switch (ClassOf(*p_)) {
      case kQuote: {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        // Text the reference reader would repair is left to it.
        return !high || tfsdk::IsValidUTF8(out);
      }
      case kHigh:
        high = true;
        ++p_;
        break;
      case kBackslash:
        scratch.assign(start, static_cast<size_t>(p_ - start));
        if (high && !tfsdk::IsValidUTF8(scratch)) return false;
        if (!Unescape(p_, scratch)) return false;
        out = scratch;
        return true;
      default:
        return false;  // a control character
    }
  }
}

bool Scanner::String(std::string& out) {
  std::string_view text;
  if (!StringView(text, out)) return false;
  if (text.data() != out.data()) out.assign(text.data(), text.size());
  return true;
}

bool Scanner::Unescape(const char* from, std::string& out) {
  p_ = from;
  const char* run = p_;  // start of the bytes not yet copied
  for (;;) {
    while (p_ < end_ && ClassOf(*p_) == kPlain) ++p_;
    if (p_ == end_) return false;
    const uint8_t kind = ClassOf(*p_);
    if (kind == kHigh) {
      // Checked sequence by sequence: a valid one is copied with the run.
      uint32_t cp = 0;
      const size_t n =
          tfsdk::DecodeUTF8(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, cp);
      if (n == 0) return false;
      p_ += n;
      continue;
    }
    out.append(run, static_cast<size_t>(p_ - run));
    if (kind == kQuote) {
      ++p_;
      return true;
    }
    if (kind == kControl || p_ + 1 >= end_) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        if (end_ - p_ < 4) return false;
        const int32_t unit = Hex4(p_);
        p_ += 4;
        if (unit < 0) return false;
        uint32_t cp = static_cast<uint32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half first
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
          const int32_t low = Hex4(p_ + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
        }
        AppendUTF8(out, cp);
        break;
      }
      default:
        return false;
    }
    run = p_;
  }
}

bool Scanner::Word(std::string_view word) {
  SkipSpace();
  if (static_cast<size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool Scanner::Number(std::string_view& literal, bool& integral) {
  SkipSpace();
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_ || !IsDigit(*p_)) return false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  literal = std::string_view(start, static_cast<size_t>(p_ - start));
  // The reference reader refuses a value that rounds to infinity; the
  // range is checked wherever an overflow is possible at all.
  if (!integral || literal.size() > 19) {
    double value = 0;
    return ParseDouble(literal, value);
  }
  return true;
}

bool Scanner::SkipValue(int depth) {
  if (depth > kMaxDepth) return false;
  std::string scratch;
  std::string_view text;
  bool integral = false;
  switch (Peek()) {
    case '"':
      return StringView(text, scratch);
    case 't':
      return Word("true");
    case 'f':
      return Word("false");
    case 'n':
      return Word("null");
    case '{':
      ++p_;
      if (Consume('}')) return true;
      do {
        if (!StringView(text, scratch) || !Consume(':') || !SkipValue(depth + 1)) return false;
      } while (Consume(','));
      return Consume('}');
    case '[':
      ++p_;
      if (Consume(']')) return true;
      do {
        if (!SkipValue(depth + 1)) return false;
      } while (Consume(','));
      return Consume(']');
    default:
      return Number(text, integral);
  }
}

bool ParseInt64(std::string_view literal, int64_t& out) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value, 10);
  if (ec != std::errc() || end != literal.data() + literal.size()) return false;
  out = value;
  return true;
}

bool ParseDouble(std::string_view literal, double& out) {
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace nimbokit::json
