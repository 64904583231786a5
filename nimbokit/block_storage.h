// Block storage volumes.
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

// Decodes itself leniently: IDs and the cost may come as strings or numbers
// and are kept as plain decimal text ("0", false and null give ""); "DCID"
// and "size_gb" are integers sent as strings or numbers.
struct BlockStorage {
  std::string BlockStorageID;
  std::string DateCreated;
  std::string CostPerMonth;
  std::string Status;
  int64_t SizeGB = 0;
  int64_t RegionID = 0;
  std::string InstanceID;
  std::string Label;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class BlockStorageService {
 public:
  virtual ~BlockStorageService() = default;
};

struct BlockStorageServiceHandler final : BlockStorageService {
  explicit BlockStorageServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
