// IP networks in CIDR notation ("10.0.0.0/24", "2001:db8::/64").
//
// Thread safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/result.h"

namespace nimbokit {

// An IP network: the address with every bit beyond the prefix cleared, and
// the prefix length.
struct IPNet {
  std::string IP;  // canonical text: dotted decimal, or the shortest IPv6 form
  int Bits = 0;
  bool V4 = false;

  std::string String() const { return IP + "/" + std::to_string(Bits); }
  bool operator==(const IPNet&) const = default;
};

struct CIDR {
  std::string IP;  // the address as written before the "/", canonical, not masked
  IPNet Net;
};

// Parses "address/prefix": an IPv4 dotted quad with a prefix of 0 to 32, or
// an IPv6 address with a prefix of 0 to 128. The prefix is decimal digits only.
tfsdk::Result<CIDR> ParseCIDR(std::string_view text);

}  // namespace nimbokit
