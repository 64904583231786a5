// Inbound rules of firewall groups.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbokit/context.h"
#include "nimbokit/ipnet.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: "rulenumber" and "subnet_size" count as 0 when
// they do not parse; "subnet" and "subnet_size" together give Network,
// which stays absent when the subnet is empty or missing.
struct FirewallRule {
  int64_t RuleNumber = 0;
  std::string Action;
  std::string Protocol;
  std::string Port;
  std::optional<IPNet> Network;
  std::string Notes;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class FireWallRuleService {
 public:
  virtual ~FireWallRuleService() = default;
};

struct FireWallRuleServiceHandler final : FireWallRuleService {
  explicit FireWallRuleServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
