/*
 * Compares, checks and trims pieces of header text for the transports, working on string views
 * without keeping any state.
 */
#include "tfsdk/http/internal.h"

#include <algorithm>
#include <cctype>

namespace tfsdk::http::internal {

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The size test must come first: this std::equal takes only the start of b and would read past
  // the end of a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  });
}

bool IsDerivedHeader(std::string_view name) {
  return EqualIgnoringAsciiCase(name, "Host") || EqualIgnoringAsciiCase(name, "Content-Length") ||
         EqualIgnoringAsciiCase(name, "Transfer-Encoding");
}

std::string_view TrimHeaderValue(std::string_view value) {
  size_t begin = value.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = value.find_last_not_of(" \t");
  // For " a b\t" begin is 1 and end is 3, so the 3 characters "a b" remain, as a view into the
  // caller's text.
  return value.substr(begin, end - begin + 1);
}

}  // namespace tfsdk::http::internal
