// Bare-metal servers.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/server.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: the integers "cpu_count", "DCID" and
// "METALPLANID" may come as strings or numbers ("" and null give 0); the
// text fields take any scalar; "v6_networks" keeps only its object entries.
struct BareMetalServer {
  std::string BareMetalServerID;
  std::string Os;
  std::string RAM;
  std::string Disk;
  std::string MainIP;
  int64_t CPUs = 0;
  std::string Location;
  int64_t RegionID = 0;
  std::string DefaultPassword;
  std::string DateCreated;
  std::string Status;
  std::string NetmaskV4;
  std::string GatewayV4;
  int64_t BareMetalPlanID = 0;
  std::vector<V6Network> V6Networks;
  std::string Label;
  std::string Tag;
  std::string OsID;
  std::string AppID;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class BareMetalServerService {
 public:
  virtual ~BareMetalServerService() = default;
};

struct BareMetalServerServiceHandler final : BareMetalServerService {
  explicit BareMetalServerServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
