// Private ISO images.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

class ISOService {
 public:
  virtual ~ISOService() = default;
};

struct ISOServiceHandler final : ISOService {
  explicit ISOServiceHandler(nimbokit::Client* c) : Client(c) {}

  nimbokit::Client* Client;
};

}  // namespace nimbokit
