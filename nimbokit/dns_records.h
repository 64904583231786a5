// DNS records of a domain.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

class DNSRecordService {
 public:
  virtual ~DNSRecordService() = default;
};

struct DNSRecordsServiceHandler final : DNSRecordService {
  explicit DNSRecordsServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
