// Account users and their access rights.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged (the reply body for a status
// other than 200). Nothing is checked, retried or logged here.
//
// Access rights travel as the repeated form field "acls[]", one field per
// right in list order; an empty list sends no such field, so an update with
// no rights leaves the user's rights as they are.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One user of the account. Decoded strictly (ordinary rules). The service
// sends the user's own API key only in the create reply.
struct User {
  std::string UserID;
  std::string Name;
  std::string Email;
  std::string Password;
  std::string APIEnabled;  // "yes" or "no"
  std::vector<std::string> ACL;
  std::string APIKey;

  bool operator==(const User&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"USERID", &User::UserID},
        json::Field{"name", &User::Name},
        json::Field{"email", &User::Email},
        json::Field{"password", &User::Password},
        json::Field{"api_enabled", &User::APIEnabled},
        json::Field{"acls", &User::ACL},
        json::Field{"api_key", &User::APIKey},
    };
  }
};

// The form of an update: "USERID" always; "email", "name", "password" and
// "api_enabled" only when not empty; "acls[]" once per right, in order.
Values UpdateUserForm(const User& user);

class UserService {
 public:
  virtual ~UserService() = default;

  // POST "/v1/user/create" with "email", "name" and "password" (always),
  // "acls[]" per right, "api_enabled" only when `api_enabled` is not empty.
  // The reply's ID (text or a whole number; a reply without one is an error
  // quoting it, its API key masked) and API key, with Name, Email,
  // APIEnabled and ACL set to the arguments.
  virtual tfsdk::Result<User> Create(const Context& ctx, const std::string& email,
                                     const std::string& name, const std::string& password,
                                     const std::string& api_enabled,
                                     const std::vector<std::string>& acls) const = 0;
  // POST "/v1/user/delete" with "USERID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/user/list": every user, in the reply's order.
  virtual tfsdk::Result<std::vector<User>> List(const Context& ctx) const = 0;
  // POST "/v1/user/update" with UpdateUserForm.
  virtual tfsdk::Error Update(const Context& ctx, const User& user) const = 0;
};

struct UserServiceHandler final : UserService {
  explicit UserServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<User> Create(const Context& ctx, const std::string& email, const std::string& name,
                             const std::string& password, const std::string& api_enabled,
                             const std::vector<std::string>& acls) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<User>> List(const Context& ctx) const override;
  tfsdk::Error Update(const Context& ctx, const User& user) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
