/*
 * Compares CIDR texts by the network they denote and wraps that comparison as the import
 * equivalence of one named attribute.
 */
#include "nimbo/cidr_text.h"

#include <utility>

#include "nimbokit/ipnet.h"

namespace nimbo {

bool sameNetworkText(std::string_view a, std::string_view b) {
  auto first = nimbokit::ParseCIDR(a);
  auto second = nimbokit::ParseCIDR(b);
  return first.ok() && second.ok() && first->Net == second->Net;
}

tfsdk::schema::Resource::EquivalentInput sameNetworkInput(std::string attribute) {
  using tfsdk::schema::Value;
  auto same = [](const Value& read, const Value& configured) {
    const auto kString = tfsdk::schema::Type::Kind::kString;
    // The kinds are checked first, so AsString runs only on string values.
    return read.type().kind() == kString && configured.type().kind() == kString &&
           sameNetworkText(read.AsString(), configured.AsString());
  };
  return {std::move(attribute), same};
}

}  // namespace nimbo
