// The route table: which handler answers which method and path, and whether
// the path needs the API key. Each API area registers its own routes (see
// routes.h), so adding an area is one more registration function.
//
// Thread safety: fill the table before serving; afterwards Find may be called
// from any number of threads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "sim/api.h"

namespace nimbosim {

using Handler = std::function<Reply(const ApiRequest&)>;

enum class Access {
  kPublic,  // answered without an API key
  kApiKey,  // needs the configured key in the Api-Key header
};

struct Route {
  Access access = Access::kApiKey;
  Handler handler;
};

class Router {
 public:
  // Adds a route; a second route for the same method and path replaces the first.
  void Add(std::string method, std::string path, Access access, Handler handler);

  struct Match {
    const Route* route = nullptr;  // set when method and path match
    bool path_known = false;       // the path exists for some method
  };
  Match Find(std::string_view method, std::string_view path) const;

 private:
  // path -> method -> route
  std::map<std::string, std::map<std::string, Route>, std::less<>> routes_;
};

}  // namespace nimbosim
