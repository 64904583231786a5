// Reserved IP addresses and subnets.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently, like BlockStorage: IDs as plain decimal text,
// "DCID" and "subnet_size" as integers from strings or numbers.
struct ReservedIP {
  std::string ReservedIPID;
  int64_t RegionID = 0;
  std::string IPType;
  std::string Subnet;
  int64_t SubnetSize = 0;
  std::string Label;
  std::string AttachedID;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class ReservedIPService {
 public:
  virtual ~ReservedIPService() = default;
};

struct ReservedIPServiceHandler final : ReservedIPService {
  explicit ReservedIPServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
