// Private networks: creating their records and attaching servers to them.
// A network belongs to one region and only servers of that region attach to
// it; each attached server gets the lowest free address of the subnet from
// the fourth host on, and a MAC address that follows from the two IDs.
//
// Thread safety: functions on a State the caller holds (under the store's lock).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "sim/api.h"
#include "sim/catalog.h"
#include "sim/store.h"

namespace nimbosim {

// Builds and stores a network from the fields of "/v1/network/create"
// ("DCID" required; "description"; "v4_subnet" with "v4_subnet_mask", or
// neither for a subnet of our choice). Returns the new "NETWORKID", or the
// reason for refusing (then nothing is stored) in `error`.
std::string CreateNetwork(State& state, const Catalog& catalog, const ApiRequest& request,
                          int64_t now_ms, std::string& error);

// Attaches the server to the network; returns "" or the reason for refusing.
std::string AttachNetwork(const State& state, SimServer& server, const std::string& server_id,
                          const std::string& network_id);
// Detaches it; returns "" or the reason for refusing.
std::string DetachNetwork(SimServer& server, const std::string& network_id);

// The ID of a server attached to the network, or "" when none is.
std::string ServerOnNetwork(const State& state, const std::string& network_id);

}  // namespace nimbosim
