// What the SSH key, startup script and user paths share: the checks of their
// text fields and a listing of records in the configured order.
//
// Thread safety: pure functions, except Listing, which reads the store.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/api.h"
#include "sim/route_helpers.h"
#include "sim/store.h"

namespace nimbosim {

// "" when the field is absent or not empty, else the reason for refusing:
// "Invalid <name>: it must not be empty". A required field must be present
// too (same reason).
std::string CheckNotEmpty(const ApiRequest& request, std::string_view name, bool required);

// The records of one collection of the state, each passed through `show`
// (what the wire shows of it), in the configured listing order; new ones
// only once the listing delay has passed (settings.h).
std::vector<std::pair<std::string, nlohmann::json>> Listing(
    AreaDeps d, Records State::*collection,
    const std::function<nlohmann::json(const nlohmann::json&)>& show);

}  // namespace nimbosim
