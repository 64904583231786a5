/*
 * Keeps form fields as a sorted map of value lists and converts them to and from query text.
 * Encode walks the map and escapes each name and value; ParseQuery splits the text first and
 * unescapes the pieces afterwards, so an escaped "&" or "=" inside a value survives the round
 * trip.
 */
#include "nimbokit/values.h"

#include <optional>

namespace nimbokit {

void Values::Add(std::string name, std::string value) {
  fields_[std::move(name)].push_back(std::move(value));
}

void Values::Set(std::string name, std::string value) {
  fields_[std::move(name)] = {std::move(value)};
}

void Values::Del(const std::string& name) {
  fields_.erase(name);
}

std::string Values::Get(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end() || it->second.empty()) return "";
  return it->second.front();
}

bool Values::Has(const std::string& name) const {
  return fields_.count(name) != 0;
}

// A name whose list is empty writes nothing.
std::string Values::Encode() const {
  std::string out;
  for (const auto& [name, values] : fields_) {
    const std::string key = QueryEscape(name);
    for (const std::string& value : values) {
      // Each pair writes at least "=", so an empty buffer can only mean that no pair has been
      // written yet.
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: byte 0xC3 gives index 12, then 3, so "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nullopt for a cut-off or non-hexadecimal escape, and no partial text.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" stops here (2 >= 2), while "%41" passes and
      // yields 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Values ParseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" splits, so "a=b=c" gives "a" the value "b=c"; a pair without "=" gets an
    // empty value.
    const size_t eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (name && value) values.Add(std::move(*name), std::move(*value));
  }
  return values;
}

}  // namespace nimbokit
