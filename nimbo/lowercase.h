// Whether lower-casing a text (by the Unicode case mappings) would change
// it: true for text without any letter that has a lower-case form.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

namespace nimbo {

// True when no character of `text` has a lower-case mapping ("tcp", "ipv6",
// "", "ß"); false for "TCP", "Tcp", "tÄp". Bytes that are not valid UTF-8
// are taken as they are.
bool isAllLowerCase(std::string_view text);

}  // namespace nimbo
