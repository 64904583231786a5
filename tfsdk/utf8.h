// UTF-8 checks and repair for text that must be valid UTF-8 wherever it goes
// (the host refuses a message whose string fields are not).
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tfsdk {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Decodes the UTF-8 sequence that starts at s[i]: returns its length and
// sets `cp`, or returns 0 when the bytes there are not a valid sequence
// (stray continuation bytes, truncated or overlong forms, surrogates and
// values beyond U+10FFFF).
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp);

bool IsValidUTF8(std::string_view s);

// `s` with each byte that does not belong to a valid sequence replaced by
// U+FFFD, one replacement per byte; valid text comes back unchanged.
std::string ToValidUTF8(std::string_view s);

}  // namespace tfsdk
