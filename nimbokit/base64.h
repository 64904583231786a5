// Base64 in the standard alphabet, padded: how user data travels.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace nimbokit {

std::string Base64Encode(std::string_view data);

}  // namespace nimbokit
