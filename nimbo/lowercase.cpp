/*
 * Tests text for characters that lower-casing would change, by decoding it and searching a sorted
 * table of code point runs.
 */
#include "nimbo/lowercase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "tfsdk/utf8.h"

namespace nimbo {
namespace {

// A run {10, 16, 2} would cover 10, 12, 14 and 16, but not 11.
struct Run {
  uint32_t first, last, stride;
};

// The binary search needs the runs sorted by first, without overlaps and with a stride above zero.
constexpr Run kChangedByLowerCase[] = {
#include "nimbo/lowercase_table.inc"
};

bool changedByLowerCase(uint32_t cp) {
  // The last run that starts at or before cp.
  const Run* end = std::end(kChangedByLowerCase);
  const Run* after = std::upper_bound(std::begin(kChangedByLowerCase), end, cp,
                                      [](uint32_t c, const Run& r) { return c < r.first; });
  // cp lies before the first run, so `after - 1` would be out of bounds.
  if (after == std::begin(kChangedByLowerCase)) return false;
  const Run& run = *(after - 1);
  return cp <= run.last && (cp - run.first) % run.stride == 0;
}

}  // namespace

bool isAllLowerCase(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t length = tfsdk::DecodeUTF8(text, i, cp);
    // No valid sequence starts here; skip one byte and go on.
    if (length == 0) {
      ++i;
      continue;
    }
    if (changedByLowerCase(cp)) return false;
    i += length;
  }
  return true;
}

}  // namespace nimbo
