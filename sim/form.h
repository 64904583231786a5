// Decoding of URL-encoded name=value lists, as used by query strings and by
// application/x-www-form-urlencoded request bodies.
//
// Thread safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbosim {

// Field name -> its values, in the order in which they arrived.
using FormFields = std::map<std::string, std::vector<std::string>>;

// Splits `text` at "&" into name=value pairs and decodes both halves: "+" is
// a space and "%XX" a byte. A pair without "=" has an empty value, empty
// pairs are skipped, and a "%" not followed by two hex digits stays as it is.
FormFields ParseForm(std::string_view text);

// Decodes one escaped component (see ParseForm).
std::string DecodeComponent(std::string_view text);

// True when a Content-Type header value names a URL-encoded form body
// (ignoring case and any parameters such as "; charset=utf-8").
bool IsFormContentType(std::string_view content_type);

}  // namespace nimbosim
