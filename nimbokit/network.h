// Private networks: create, list, destroy.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged, except that Create refuses
// a CIDR block that does not parse before anything is sent.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One private network. Decoded strictly: "DCID" is text, "v4_subnet_mask"
// an integer.
struct Network {
  std::string NetworkID;
  std::string RegionID;
  std::string Description;
  std::string V4Subnet;  // dotted decimal network address
  int64_t V4SubnetMask = 0;
  std::string DateCreated;

  bool operator==(const Network&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"NETWORKID", &Network::NetworkID},
        json::Field{"DCID", &Network::RegionID},
        json::Field{"description", &Network::Description},
        json::Field{"v4_subnet", &Network::V4Subnet},
        json::Field{"v4_subnet_mask", &Network::V4SubnetMask},
        json::Field{"date_created", &Network::DateCreated},
    };
  }
};

// The form of a create request: "DCID" as given; "description" when not
// empty; for a non-empty CIDR block its network address (host bits cleared)
// as "v4_subnet" when it is IPv4, and its prefix length as "v4_subnet_mask"
// (for an IPv6 block too). A block that does not parse is an error.
tfsdk::Result<Values> CreateNetworkForm(const std::string& region_id,
                                        const std::string& description,
                                        const std::string& cidr_block);

class NetworkService {
 public:
  virtual ~NetworkService() = default;

  // POST "/v1/network/create" with CreateNetworkForm; callers use the
  // reply's NetworkID, taken from "NETWORKID" alone (CreatedID, nimbokit.h).
  virtual tfsdk::Result<Network> Create(const Context& ctx, const std::string& region_id,
                                        const std::string& description,
                                        const std::string& cidr_block) const = 0;
  // POST "/v1/network/destroy": "NETWORKID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/network/list": keyed by network ID; the records in the reply's
  // order (callers must not rely on it).
  virtual tfsdk::Result<std::vector<Network>> List(const Context& ctx) const = 0;
};

struct NetworkServiceHandler final : NetworkService {
  explicit NetworkServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<Network> Create(const Context& ctx, const std::string& region_id,
                                const std::string& description,
                                const std::string& cidr_block) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<Network>> List(const Context& ctx) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
