// Account users.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

class UserService {
 public:
  virtual ~UserService() = default;
};

struct UserServiceHandler final : UserService {
  explicit UserServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
