/*
 * Splits the host's comma-separated list, keeps the entries that parse and picks the first offered
 * version found among them; the other entries become warnings. "4,6" gives 4, and so does "6",
 * through the fallback.
 */
#include "tfsdk/serve/negotiate.h"

#include "tfsdk/quote.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tfsdk::serve {
namespace {

// Decimal integer with an optional sign and nothing else (no blanks).
bool ParseVersion(std::string_view piece, int64_t* out) {
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // A negative number may be one larger in magnitude, so that INT64_MIN parses; negating in
  // unsigned arithmetic then avoids signed overflow.
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}


}  // namespace


Negotiated NegotiateVersion(std::string_view host_versions) {
  Negotiated result;
  std::vector<int64_t> listed;
  // An empty list gives no entry and no warning, whereas "5," has an empty second entry that is
  // warned about.
  if (!host_versions.empty()) {
    size_t start = 0;
    while (true) {
      size_t comma = host_versions.find(',', start);
      std::string_view piece = host_versions.substr(start, comma - start);
      int64_t v = 0;
      if (ParseVersion(piece, &v)) {
        listed.push_back(v);
      } else {
        result.warnings.push_back("server sent invalid plugin version " + tfsdk::Quote(piece));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  result.version = kOfferedVersions[std::size(kOfferedVersions) - 1];
  // kOfferedVersions must stay highest first: the first match wins, and the last element is the
  // fallback.
  for (int offered : kOfferedVersions) {
    if (std::find(listed.begin(), listed.end(), offered) != listed.end()) {
      result.version = offered;
      break;
    }
  }
  return result;
}

}  // namespace tfsdk::serve
