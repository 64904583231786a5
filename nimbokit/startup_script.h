// Startup scripts.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently: every field takes any scalar as text.
struct StartupScript {
  std::string ScriptID;
  std::string DateCreated;
  std::string DateModified;
  std::string Name;
  std::string Type;
  std::string Script;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class StartupScriptService {
 public:
  virtual ~StartupScriptService() = default;
};

struct StartupScriptServiceHandler final : StartupScriptService {
  explicit StartupScriptServiceHandler(nimbokit::Client* c) : client(c) {}

  nimbokit::Client* client;
};

}  // namespace nimbokit
