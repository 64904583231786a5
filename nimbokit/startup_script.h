// Startup scripts: stored scripts that servers run at boot ("boot") or
// chain-load over the network ("pxe").
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged (the reply body for a status
// other than 200). Nothing is checked, retried or logged here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>
#include <vector>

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

  bool operator==(const StartupScript&) const = default;

  tfsdk::Error UnmarshalJSON(const json::Json& value);
};

class StartupScriptService {
 public:
  virtual ~StartupScriptService() = default;

  // POST "/v1/startupscript/create" with "name" and "script" (always) and
  // "type" (only when not empty). The reply's ScriptID (text or a whole
  // number; a reply without one is an error quoting it), with Name, Script
  // and Type set to the arguments and both dates empty.
  virtual tfsdk::Result<StartupScript> Create(const Context& ctx, const std::string& name,
                                              const std::string& script,
                                              const std::string& type) const = 0;
  // POST "/v1/startupscript/destroy" with "SCRIPTID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/startupscript/list": every script, in no defined order.
  virtual tfsdk::Result<std::vector<StartupScript>> List(const Context& ctx) const = 0;
  // POST "/v1/startupscript/update": "SCRIPTID" always; "name" and "script"
  // only when not empty. The type is never sent: it cannot change.
  virtual tfsdk::Error Update(const Context& ctx, const StartupScript& script) const = 0;
};

struct StartupScriptServiceHandler final : StartupScriptService {
  explicit StartupScriptServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<StartupScript> Create(const Context& ctx, const std::string& name,
                                      const std::string& script,
                                      const std::string& type) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<StartupScript>> List(const Context& ctx) const override;
  tfsdk::Error Update(const Context& ctx, const StartupScript& script) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
