// Small pieces shared by the server and network routes: reading request
// fields, the common replies, keyed lists in a chosen order and running a
// handler on the server a request names.
//
// Thread safety: as routes.h; ReadServer and UpdateServer hold the store's
// lock while their function runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/api.h"
#include "sim/catalog.h"
#include "sim/settings.h"
#include "sim/store.h"

namespace nimbosim {

// What the server and network handlers work with.
struct AreaDeps {
  const Catalog& catalog;
  Store& store;
  Settings& settings;
};

// A request field: from the form body of a POST, from the query of a GET.
// The first value, or nullptr when the field is absent.
const std::string* Field(const ApiRequest& request, std::string_view name);
// Every value of a (repeated) field, in the order sent.
std::vector<std::string> Fields(const ApiRequest& request, std::string_view name);

// 200 with an empty body: the reply of every change.
Reply Ok();
// 400 with a plain-text reason.
Reply Refuse(std::string reason);
// The reply for a "SUBID" that names no server (unknown or destroyed).
Reply InvalidServer();

// A JSON object with the entries in the given order (the body "[]" when
// there are none). Invalid UTF-8 in values is replaced, not fatal.
Reply KeyedListInOrder(const std::vector<std::pair<std::string, nlohmann::json>>& entries);

// "yes" -> true, "no" -> false, absent -> `absent`; anything else refused.
struct Switch {
  bool value = false;
  bool ok = true;
};
Switch ReadSwitch(const ApiRequest& request, std::string_view name, bool absent = false);

bool IsDecimal(std::string_view text);
// Standard base64 alphabet with padding; the empty text counts.
bool IsBase64(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string DateTime(int64_t epoch_ms);
// "YYYY-MM-DD" in UTC.
std::string Date(int64_t epoch_ms);

// Runs f(const State&, const SimServer&, now_ms) -> Reply for the server
// named by the request's "SUBID", or answers "Invalid server".
template <typename F>
Reply ReadServer(AreaDeps d, const ApiRequest& request, F&& f) {
  const std::string* id = Field(request, "SUBID");
  if (id == nullptr) return InvalidServer();
  const int64_t now = d.settings.NowMs();
  return d.store.Read([&](const State& state) -> Reply {
    auto it = state.servers.find(*id);
    if (it == state.servers.end()) return InvalidServer();
    return f(state, it->second, now);
  });
}

// As ReadServer, with f(State&, SimServer&, now_ms) -> Reply allowed to
// change the state (which is then saved).
template <typename F>
Reply UpdateServer(AreaDeps d, const ApiRequest& request, F&& f) {
  const std::string* id = Field(request, "SUBID");
  if (id == nullptr) return InvalidServer();
  const int64_t now = d.settings.NowMs();
  return d.store.Update([&](State& state) -> Reply {
    auto it = state.servers.find(*id);
    if (it == state.servers.end()) return InvalidServer();
    return f(state, it->second, now);
  });
}

}  // namespace nimbosim
