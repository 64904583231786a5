// Step 1 of serving: the magic-cookie check. The host launches its plug-ins
// with a fixed cookie in the environment; anything else means a person ran
// the binary by hand.
#pragma once

#include <string_view>

namespace tfsdk::serve {

inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// Written to standard error, exactly, when the cookie is wrong.
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// True when `value` (the environment variable, nullptr when unset) is the cookie.
bool CookieValid(const char* value);

}  // namespace tfsdk::serve
