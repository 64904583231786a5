// Account users: create, list, update, delete. A user is stored as its wire
// record ("USERID", "name", "email", "api_enabled", "acls") plus its
// "password" and "api_key", which no listing shows: the API key reaches the
// client only in the create reply.
//
// Access rights must be among those the key owner holds (the catalog's
// "acls"); a user's rights are kept and listed in that order, whatever order
// they were sent in. An update without "acls[]" leaves the rights alone.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sim/account_objects.h"
#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

constexpr size_t kMinPassword = 8;

std::string RandomAPIKey() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string key;
  for (int i = 0; i < 36; ++i) key += kChars[pick(device)];
  return key;
}

bool IsEmail(const std::string& text) {
  const size_t at = text.find('@');
  return at != std::string::npos && at > 0 && at + 1 < text.size() &&
         text.find('@', at + 1) == std::string::npos &&
         text.find_first_of(" \t\r\n") == std::string::npos;
}

// The rights sent, in the catalog's order, or the reason for refusing.
std::string ReadRights(const Catalog& c, const ApiRequest& r, json& rights) {
  const json known = c.auth.value("acls", json::array());
  const std::vector<std::string> sent = Fields(r, "acls[]");
  for (const std::string& right : sent) {
    if (std::find(known.begin(), known.end(), json(right)) == known.end()) {
      return "Invalid acl: " + right;
    }
  }
  rights = json::array();
  for (const json& right : known) {
    if (std::find(sent.begin(), sent.end(), right.get<std::string>()) != sent.end()) {
      rights.push_back(right);
    }
  }
  return "";
}

// "" or the reason for refusing the fields of a create or an update of the
// user `self` ("" for a new one).
std::string CheckUserFields(const State& state, const ApiRequest& r, bool create,
                            const std::string& self) {
  const std::string* email = Field(r, "email");
  if ((create || email != nullptr) && (email == nullptr || !IsEmail(*email))) {
    return "Invalid email";
  }
  if (email != nullptr) {
    for (const auto& [id, user] : state.users) {
      if (id != self && user.value("email", "") == *email) return "Invalid email: already in use";
    }
  }
  if (std::string refused = CheckNotEmpty(r, "name", create); !refused.empty()) return refused;
  const std::string* password = Field(r, "password");
  if ((create || password != nullptr) && (password == nullptr || password->size() < kMinPassword)) {
    return "Invalid password: it must be at least " + std::to_string(kMinPassword) +
           " characters";
  }
  if (!ReadSwitch(r, "api_enabled").ok) return "Invalid api_enabled: use yes or no";
  return "";
}

json Shown(const json& user) {
  json out = user;
  out.erase("password");
  out.erase("api_key");
  return out;
}

}  // namespace

void RegisterUserRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/user/create", Access::kApiKey, [d](const ApiRequest& r) {
    json rights;
    if (std::string refused = ReadRights(d.catalog, r, rights); !refused.empty()) {
      return Refuse(refused);
    }
    return d.store.Update([&](State& state) {
      if (std::string refused = CheckUserFields(state, r, true, ""); !refused.empty()) {
        return Refuse(refused);
      }
      const std::string id = "user" + state.NewId();
      const std::string key = RandomAPIKey();
      state.users[id] = {{"USERID", id},
                         {"name", *Field(r, "name")},
                         {"email", *Field(r, "email")},
                         {"api_enabled", ReadSwitch(r, "api_enabled", true).value ? "yes" : "no"},
                         {"acls", rights},
                         {"password", *Field(r, "password")},
                         {"api_key", key}};
      d.settings.NoteCreated(id);
      return Reply::Json({{"USERID", id}, {"api_key", key}});
    });
  });

  // A JSON array, not a keyed object.
  router.Add("GET", "/v1/user/list", Access::kApiKey, [d](const ApiRequest&) {
    json users = json::array();
    for (auto& [id, user] : Listing(d, &State::users, Shown)) users.push_back(std::move(user));
    if (users.empty()) return Reply{200, "[]", "application/json"};
    return Reply::Json(users);
  });

  router.Add("POST", "/v1/user/update", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "USERID");
    return d.store.Update([&](State& state) {
      auto it = id == nullptr ? state.users.end() : state.users.find(*id);
      if (it == state.users.end()) return Refuse("Invalid USERID");
      if (std::string refused = CheckUserFields(state, r, false, *id); !refused.empty()) {
        return Refuse(refused);
      }
      json rights;
      if (std::string refused = ReadRights(d.catalog, r, rights); !refused.empty()) {
        return Refuse(refused);
      }
      json& user = it->second;
      for (const char* field : {"name", "email", "password"}) {
        if (const std::string* value = Field(r, field)) user[field] = *value;
      }
      if (Field(r, "api_enabled") != nullptr) {
        user["api_enabled"] = ReadSwitch(r, "api_enabled").value ? "yes" : "no";
      }
      if (!Fields(r, "acls[]").empty()) user["acls"] = rights;
      return Ok();
    });
  });

  router.Add("POST", "/v1/user/delete", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "USERID");
    return d.store.Update([&](State& state) {
      if (id == nullptr || state.users.erase(*id) == 0) return Refuse("Invalid USERID");
      return Ok();
    });
  });
}

}  // namespace nimbosim
