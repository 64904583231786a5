/*
 * Keeps header fields in one flat list, in the order they were added, and finds them by linear
 * scan without regard to letter case. Duplicates stand until Set or Del removes them. Names stay
 * as the caller spelled them; CanonicalHeaderKey leaves the list alone and only computes the
 * spelling that the libcurl transport sends.
 */
#include <algorithm>
#include <cctype>

#include "tfsdk/http/http.h"
#include "tfsdk/http/internal.h"

namespace tfsdk::http {
namespace {

using internal::EqualIgnoringAsciiCase;

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // A name that is not a token is left as given rather than "fixed" into a
  // different name.
  if (!internal::IsToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    // "x-request-ID" becomes "X-Request-Id": a hyphen makes the character after it upper-case.
    upper = (c == '-');
  }
  return out;
}

void Headers::Add(std::string name, std::string value) {
  list_.push_back(Header{std::move(name), std::move(value)});
}

void Headers::Set(std::string name, std::string value) {
  auto first = std::find_if(list_.begin(), list_.end(),
                            [&](const Header& h) { return EqualIgnoringAsciiCase(h.name, name); });
  if (first == list_.end()) {
    Add(std::move(name), std::move(value));
    return;
  }
  *first = Header{std::move(name), std::move(value)};
  // Drop the later duplicates, keeping the first position.
  std::vector<Header> kept(list_.begin(), first + 1);
  for (auto it = first + 1; it != list_.end(); ++it) {
    // Compares with first->name because name has been moved from by now. With A:1, B:2, a:3,
    // setting A to 9 leaves A:9, B:2.
    if (!EqualIgnoringAsciiCase(it->name, first->name)) kept.push_back(std::move(*it));
  }
  list_ = std::move(kept);
}

void Headers::Del(std::string_view name) {
  std::erase_if(list_, [&](const Header& h) { return EqualIgnoringAsciiCase(h.name, name); });
}

// An absent field and one with an empty value both give ""; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const Header& h : list_) {
    if (EqualIgnoringAsciiCase(h.name, name)) return h.value;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const Header& h) { return EqualIgnoringAsciiCase(h.name, name); });
}

}  // namespace tfsdk::http
