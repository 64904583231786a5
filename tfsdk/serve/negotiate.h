// Step 2 of serving: picking the application protocol version from the list
// the host puts in PLUGIN_PROTOCOL_VERSIONS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tfsdk::serve {

// Versions this framework offers, highest first.
inline constexpr int kOfferedVersions[] = {5, 4};

struct Negotiated {
  int version = 4;
  // One line per entry of the host's list that is not a decimal integer:
  // `server sent invalid plugin version "<entry>"` (the entry quoted and
  // escaped the way the host's own tooling quotes strings).
  std::vector<std::string> warnings;
};

// `host_versions` is the variable's value ("" when unset). The highest offered
// version that the host lists wins; when none is listed, the lowest offered
// version is answered so that the host can report the mismatch itself.
Negotiated NegotiateVersion(std::string_view host_versions);

}  // namespace tfsdk::serve
