// Network texts in CIDR notation that the service reports in a form of its
// own (host bits cleared, IPv6 in canonical form).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/schema/resource.h"

namespace nimbo {

// True when both texts parse as CIDR blocks of the same network and prefix.
bool sameNetworkText(std::string_view a, std::string_view b);

// The import equivalence of a string attribute holding a network text: a
// configured text of the same network as the one read is adopted as written.
tfsdk::schema::Resource::EquivalentInput sameNetworkInput(std::string attribute);

}  // namespace nimbo
