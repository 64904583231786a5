// Addresses the simulator hands out to servers, and parsing of the
// addresses clients send. Public IPv4 addresses come from 198.18.0.0/15 and
// IPv6 networks from 2001:db8::/32, ranges that are never routed, so a demo
// cannot point at anybody's machine.
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/server_model.h"

namespace nimbosim {

inline constexpr const char* kPublicNetmask = "255.255.254.0";

std::optional<uint32_t> ParseIpv4(std::string_view text);
std::string FormatIpv4(uint32_t address);
// The canonical text form of an IPv6 address, or nullopt if it is none.
std::optional<std::string> CanonicalIpv6(std::string_view text);
// True when `address` lies in `network`/`prefix` (all IPv6 text).
bool InIpv6Network(std::string_view address, std::string_view network, int prefix);

// The n-th public address, n counting from 0 (wraps within the range).
std::string PublicIpv4(uint64_t n);
// The gateway of a public address: the first host of its /23.
std::string GatewayFor(const std::string& address);
// The reverse name an address has until the user sets one.
std::string DefaultReverseIpv4(const std::string& address);

// One IPv4 record as "/v1/server/list_ipv4" lists it.
nlohmann::json Ipv4Record(const std::string& ip, const std::string& netmask,
                          const std::string& gateway, const char* type);

// Gives the server an IPv6 network (the n-th) unless it has one: the
// record's "v6_networks" and the IPv6 address list.
void EnableIpv6(SimServer& server, uint64_t n);

}  // namespace nimbosim
