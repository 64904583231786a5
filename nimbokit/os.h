// The operating-system catalogue.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: "OSID" (string or number) must hold an integer,
// also when missing; "windows" is true only for true or the string "true".
struct OS {
  int64_t OsID = 0;
  std::string Name;
  std::string Arch;
  std::string Family;
  bool Windows = false;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class OSService {
 public:
  virtual ~OSService() = default;
  // GET "/v1/os/list" (public).
  virtual tfsdk::Result<std::vector<OS>> List(const Context& ctx) const = 0;
};

struct OSServiceHandler final : OSService {
  explicit OSServiceHandler(Client* c) : client(c) {}
  tfsdk::Result<std::vector<OS>> List(const Context& ctx) const override;

  Client* client;
};

}  // namespace nimbokit
