// Startup scripts ("boot" or "pxe"): create, list, update, destroy. A
// script is stored as its wire record ("SCRIPTID", "date_created",
// "date_modified", "name", "type", "script"); the create reply carries the
// ID as a JSON number, as the service sends it.
#include <string>

#include "sim/account_objects.h"
#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// "" or the reason for refusing the text fields of a create or an update.
std::string CheckScriptFields(const ApiRequest& r, bool create) {
  for (const char* field : {"name", "script"}) {
    if (std::string refused = CheckNotEmpty(r, field, create); !refused.empty()) return refused;
  }
  return "";
}

}  // namespace

void RegisterStartupScriptRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/startupscript/create", Access::kApiKey, [d](const ApiRequest& r) {
    if (std::string refused = CheckScriptFields(r, true); !refused.empty()) return Refuse(refused);
    const std::string* type = Field(r, "type");
    if (type != nullptr && *type != "boot" && *type != "pxe") {
      return Refuse("Invalid type: use boot or pxe");
    }
    const std::string now = DateTime(d.settings.NowMs());
    const std::string id = d.store.Update([&](State& state) {
      const std::string script_id = state.NewId();
      state.startup_scripts[script_id] = {{"SCRIPTID", script_id},
                                          {"date_created", now},
                                          {"date_modified", now},
                                          {"name", *Field(r, "name")},
                                          {"type", type == nullptr ? "boot" : *type},
                                          {"script", *Field(r, "script")}};
      d.settings.NoteCreated(script_id);
      return script_id;
    });
    return Reply::Json({{"SCRIPTID", std::stoull(id)}});
  });

  router.Add("GET", "/v1/startupscript/list", Access::kApiKey, [d](const ApiRequest&) {
    return KeyedListInOrder(Listing(d, &State::startup_scripts, [](const json& s) { return s; }));
  });

  // The type is fixed at creation: an update may repeat it, not change it.
  router.Add("POST", "/v1/startupscript/update", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SCRIPTID");
    const std::string now = DateTime(d.settings.NowMs());
    return d.store.Update([&](State& state) {
      auto it = id == nullptr ? state.startup_scripts.end() : state.startup_scripts.find(*id);
      if (it == state.startup_scripts.end()) return Refuse("Invalid SCRIPTID");
      if (std::string refused = CheckScriptFields(r, false); !refused.empty()) {
        return Refuse(refused);
      }
      const std::string* type = Field(r, "type");
      if (type != nullptr && *type != it->second.value("type", "")) {
        return Refuse("Invalid type: the type of a startup script cannot change");
      }
      for (const char* field : {"name", "script"}) {
        if (const std::string* value = Field(r, field)) it->second[field] = *value;
      }
      it->second["date_modified"] = now;
      return Ok();
    });
  });

  router.Add("POST", "/v1/startupscript/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SCRIPTID");
    return d.store.Update([&](State& state) {
      if (id == nullptr || state.startup_scripts.erase(*id) == 0) {
        return Refuse("Invalid SCRIPTID");
      }
      return Ok();
    });
  });
}

}  // namespace nimbosim
