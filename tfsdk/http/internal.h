// Small helpers shared by the transports of this module; not part of its
// public interface.
#pragma once

#include <string>
#include <string_view>

namespace tfsdk::http::internal {

// Equal but for the case of ASCII letters (header names, URL schemes and
// codings are ASCII).
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// True for a non-empty run of token characters (what a header name or a
// method may be made of).
bool IsToken(std::string_view s);

// Headers the transport derives from the URL and the body itself; a request
// that carries them has them ignored, so the framing cannot be contradicted.
bool IsDerivedHeader(std::string_view name);

// A header value without surrounding spaces and tabs, as it goes on the wire.
std::string_view TrimHeaderValue(std::string_view value);

}  // namespace tfsdk::http::internal
