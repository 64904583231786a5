// Private networks.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

class NetworkService {
 public:
  virtual ~NetworkService() = default;
};

struct NetworkServiceHandler final : NetworkService {
  explicit NetworkServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
