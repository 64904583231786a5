/*
 * Keeps handlers by path, then by method, so that a lookup can tell an unknown path from a known
 * one asked with the wrong method, which leaves route null.
 */
#include "sim/router.h"

#include <utility>

namespace nimbosim {

void Router::Add(std::string method, std::string path, Access access, Handler handler) {
  routes_[std::move(path)][std::move(method)] = Route{access, std::move(handler)};
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match match;
  auto by_path = routes_.find(path);
  if (by_path == routes_.end()) return match;
  match.path_known = true;
  auto by_method = by_path->second.find(std::string(method));
  if (by_method != by_path->second.end()) match.route = &by_method->second;
  return match;
}

}  // namespace nimbosim
