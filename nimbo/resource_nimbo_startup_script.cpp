/*
 * Manages one startup script through callbacks that share a listing-based read. Create and update
 * send the configured values and then call that read, which copies name, text, type and dates from
 * the service into state. The resource ID links the steps: create stores it, update and delete
 * address the script by it, and the read clears it once the script is no longer listed.
 */
#include "nimbo/resource_nimbo_startup_script.h"

#include "nimbo/created_read.h"
#include "nimbo/emptied_in_place.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

Error resourceNimboStartupScriptRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // An error here keeps the ID, since a failed listing says nothing about whether the script still
  // exists.
  auto scripts = (*client)->StartupScript->List(callContext(d));
  if (!scripts.ok()) {
    return scripts.error().Prefixed("Error getting startup scripts: ");
  }
  for (const nimbokit::StartupScript& script : *scripts) {
    // IDs are compared as text, and the scan stops at the first script that matches.
    if (script.ScriptID != d.Id()) continue;
    return d.SetAll({
        {"name", script.Name},
        {"script", script.Script},
        {"type", script.Type},
        {"date_created", script.DateCreated},
        {"date_modified", script.DateModified},
    });
  }
  // The listing succeeded but lacks this script, so it is dropped from state without an error.
  tfsdk::Log("[WARN] Nimbo startup script (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error resourceNimboStartupScriptCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // `type` is optional: with `type` set to `pxe`, "pxe" is sent; when it is not set, an empty text
  // goes out and the service makes the choice, which the closing read then records.
  auto [type, type_set] = d.GetOk("type");
  auto script = (*client)->StartupScript->Create(callContext(d), d.GetString("name"),
                                                 d.GetString("script"),
                                                 type_set ? type.AsString() : "");
  if (!script.ok()) return script.error().Prefixed("Error creating startup script: ");
  // The read that follows finds the script by this ID, so it has to be set first.
  d.SetId(script->ScriptID);
  tfsdk::Log("[INFO] startup script ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboStartupScriptRead, "startup script");
}

Error resourceNimboStartupScriptUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Refused before any request is made, leaving both the service and the script's ID as they were.
  if (const char* name = emptiedInPlace(d, {"name", "script"})) {
    return Error::InvalidInput("Error updating startup script (" + d.Id() +
                               "): " + cannotEmptyInPlace(name));
  }
  nimbokit::StartupScript script;
  script.ScriptID = d.Id();
  script.Name = d.GetString("name");
  // A changed type replaces the script, so an in-place update just repeats the type already held.
  script.Type = d.GetString("type");
  script.Script = d.GetString("script");
  tfsdk::Log("[INFO] Updating startup script: " + d.Id());
  if (auto err = (*client)->StartupScript->Update(callContext(d), script)) {
    return err.Prefixed("Error updating startup script (" + d.Id() + "): ");
  }
  // Reading back also picks up the new `date_modified`, which the update call itself does not hand
  // over.
  return resourceNimboStartupScriptRead(d, meta);
}

Error resourceNimboStartupScriptDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting startup script: " + d.Id());
  if (auto err = (*client)->StartupScript->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying startup script (" + d.Id() + "): ");
  }
  return {};
}

}  // namespace

// `type` is both optional and computed, so the service's choice can be stored without being
// configured. UpdateEffects ties `date_modified` to `name` and `script`; if another input became
// changeable in place and altered that date, it would have to be added there.
Resource resourceNimboStartupScript() {
  return Resource{
      .Schema =
          {
              {"name",
               {.Type = ValueType::kString,
                .Required = true,
                .Description =
                    "The script's name. Changed in place; it cannot be emptied by an update."}},
              {"script",
               {.Type = ValueType::kString,
                .Required = true,
                .Description =
                    "The script text. Changed in place; it cannot be emptied by an update."}},
              {"type",
               {.Type = ValueType::kString,
                .Optional = true,
                .Computed = true,
                .ForceNew = true,
                .Description = "`boot` or `pxe`; when not set, the type the service chose "
                               "(`boot`) is recorded. A change replaces the script."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"date_modified",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Time of the last change, as the service reports it; a change of "
                               "`name` or `script` alters it."}},
          },
      .Create = resourceNimboStartupScriptCreate,
      .Read = resourceNimboStartupScriptRead,
      .Update = resourceNimboStartupScriptUpdate,
      .Delete = resourceNimboStartupScriptDelete,
      .Importer = true,
      // The service stamps every change.
      .UpdateEffects = {{{"name", "script"}, {"date_modified"}}},
      .Description = "A startup script (boot or PXE) that servers can run",
      .IdDescription = "The script's ID (`SCRIPTID`).",
  };
}

}  // namespace nimbo
