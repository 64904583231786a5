// API-key information: the user that owns the key in use and its rights.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

struct API {
  std::vector<std::string> ACL;
  std::string Email;
  std::string Name;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"acls", &API::ACL},
        json::Field{"email", &API::Email},
        json::Field{"name", &API::Name},
    };
  }
};

class APIService {
 public:
  virtual ~APIService() = default;
  // GET "/v1/auth/info".
  virtual tfsdk::Result<API> GetInfo(const Context& ctx) const = 0;
};

struct APIServiceHandler final : APIService {
  explicit APIServiceHandler(Client* c) : client(c) {}
  tfsdk::Result<API> GetInfo(const Context& ctx) const override;

  Client* client;
};

}  // namespace nimbokit
