// A cursor over JSON text for decoding listings straight into records,
// without building a tree of values first.
//
// The scanner reads only what it can read exactly as the reference reader
// (json::Parse) does. Every reading function returns false when it meets
// anything else: a syntax error, a byte that is not valid UTF-8 or an escaped
// lone surrogate (text the reference reader repairs), a number whose value
// the reference reader would round to infinity or zero, a byte-order mark,
// nesting deeper than kMaxDepth. The caller then gives the whole text to the
// reference decoding, so results and error messages stay exactly its own.
//
// Thread safety: a Scanner belongs to one decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbokit::json {

class Scanner {
 public:
  // Deeper than any record of the service; deeper values go to the
  // reference reader, which has a limit of its own.
  static constexpr int kMaxDepth = 64;

  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next byte after white space, or '\0' at the end of the text.
  char Peek() {
    SkipSpace();
    return p_ < end_ ? *p_ : '\0';
  }
  // Takes `c` (after white space) when it comes next.
  bool Consume(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }
  // True when nothing but white space is left.
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }
  // Where the next value starts (after white space).
  const char* Here() {
    SkipSpace();
    return p_;
  }
  const char* position() const { return p_; }

  // A string: its decoded text as a view into the input when it holds no
  // escapes, otherwise into `scratch`.
  bool StringView(std::string_view& out, std::string& scratch);
  // Takes the string `text` when it comes next exactly as written (a quote,
  // the bytes of `text`, a quote); `text` must hold nothing that a JSON
  // string escapes. A cheap first try for a key the reader expects.
  bool ExactString(std::string_view text) {
    SkipSpace();
    if (static_cast<size_t>(end_ - p_) < text.size() + 2 || p_[0] != '"' ||
        p_[text.size() + 1] != '"') {
      return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
      if (p_[i + 1] != text[i]) return false;
    }
    p_ += text.size() + 2;
    return true;
  }
  // A string: its decoded text into `out`.
  bool String(std::string& out);
  // One of the words true, false, null.
  bool Word(std::string_view word);
  // A number: its literal text, and whether it is an integer literal (no
  // fraction, no exponent).
  bool Number(std::string_view& literal, bool& integral);
  // Any value, checked and passed over; `depth` is the nesting it stands at.
  bool SkipValue(int depth);

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The rest of a string from just after its opening quote, with escapes.
  bool Unescape(const char* start, std::string& out);

  const char* p_;
  const char* end_;
};

// Reads a 64-bit integer from an integer literal exactly as the reference
// decoding takes one (false when that decoding would fail or round).
bool ParseInt64(std::string_view literal, int64_t& out);
// Reads a number literal as the reference reader does (false when the value
// is out of the 64-bit float range, underflow included).
bool ParseDouble(std::string_view literal, double& out);

}  // namespace nimbokit::json
