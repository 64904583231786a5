// One line about every resource and data-source type, as the host shows it
// in `terraform providers schema -json` and the docs repeat it. A type that
// declares its own Description keeps it.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/schema/provider.h"

namespace nimbo {

// The description of a resource (`resource` true) or data-source type, or
// "" for a name this provider does not know.
std::string typeDescription(std::string_view type_name, bool resource);

// Fills the empty Description of every registered type.
void describeTypes(tfsdk::schema::Provider& provider);

}  // namespace nimbo
