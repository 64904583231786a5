// Virtual server instances.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One IPv6 network of a server.
struct V6Network {
  std::string Network;
  std::string MainIP;
  std::string NetworkSize;  // prefix length, as decimal text

  bool operator==(const V6Network&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"v6_network", &V6Network::Network},
        json::Field{"v6_main_ip", &V6Network::MainIP},
        json::Field{"v6_network_size", &V6Network::NetworkSize},
    };
  }
};

class ServerService {
 public:
  virtual ~ServerService() = default;
};

struct ServerServiceHandler final : ServerService {
  explicit ServerServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
