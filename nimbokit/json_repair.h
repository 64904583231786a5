// Repair of reply text before JSON parsing: the service's clients decode
// strings leniently, so one odd label must not fail a whole listing.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace nimbokit::json {

// `text` with each byte that is not part of valid UTF-8 replaced by U+FFFD
// and, inside strings, each escape of a surrogate that is not one half of a
// pair ("\ud800" alone, "\udc00" first) replaced by "\ufffd". Anything else,
// syntax errors included, is left for the parser to judge.
std::string RepairText(std::string_view text);

// True when RepairText would return `text` unchanged (no copy is needed).
bool NeedsNoRepair(std::string_view text);

}  // namespace nimbokit::json
