#include "nimbo/resource_nimbo_startup_script.h"

#include "nimbo/account_resources.h"
#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "tfsdk/log.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

Error resourceNimboStartupScriptRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto scripts = (*client)->StartupScript->List(callContext(d));
  if (!scripts.ok()) {
    return Error::New("Error getting startup scripts: " + scripts.error().message());
  }
  for (const nimbokit::StartupScript& script : *scripts) {
    if (script.ScriptID != d.Id()) continue;
    d.Set("name", script.Name);
    d.Set("script", script.Script);
    d.Set("type", script.Type);
    d.Set("date_created", script.DateCreated);
    d.Set("date_modified", script.DateModified);
    return {};
  }
  tfsdk::Log("[WARN] Nimbo startup script (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error resourceNimboStartupScriptCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto [type, type_set] = d.GetOk("type");
  auto script = (*client)->StartupScript->Create(callContext(d), d.GetString("name"),
                                                 d.GetString("script"),
                                                 type_set ? type.AsString() : "");
  if (!script.ok()) return Error::New("Error creating startup script: " + script.error().message());
  d.SetId(script->ScriptID);
  tfsdk::Log("[INFO] startup script ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboStartupScriptRead, "startup script");
}

Error resourceNimboStartupScriptUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  if (const char* name = emptiedInPlace(d, {"name", "script"})) {
    return Error::New("Error updating startup script (" + d.Id() +
                      "): " + cannotEmptyInPlace(name));
  }
  nimbokit::StartupScript script;
  script.ScriptID = d.Id();
  script.Name = d.GetString("name");
  script.Type = d.GetString("type");
  script.Script = d.GetString("script");
  tfsdk::Log("[INFO] Updating startup script: " + d.Id());
  if (auto err = (*client)->StartupScript->Update(callContext(d), script)) {
    return Error::New("Error updating startup script (" + d.Id() + "): " + err.message());
  }
  return resourceNimboStartupScriptRead(d, meta);
}

Error resourceNimboStartupScriptDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting startup script: " + d.Id());
  if (auto err = (*client)->StartupScript->Delete(callContext(d), d.Id())) {
    return Error::New("Error destroying startup script (" + d.Id() + "): " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource resourceNimboStartupScript() {
  Schema type;
  type.Type = ValueType::kString;
  type.Optional = true;
  type.Computed = true;
  type.ForceNew = true;

  tfsdk::schema::Resource r;
  r.Schema = {
      {"name", requiredText()},
      {"script", requiredText()},
      {"type", type},
      {"date_created", computedAttribute(ValueType::kString)},
      {"date_modified", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The script's name. Changed in place; it cannot be emptied by an update."},
          {"script", "The script text. Changed in place; it cannot be emptied by an update."},
          {"type",
           "`boot` or `pxe`; when not set, the type the service chose (`boot`) is recorded. A "
           "change replaces the script."},
          {"date_created", "Creation time, as the service reports it."},
          {"date_modified",
           "Time of the last change, as the service reports it; a change of `name` or `script` "
           "alters it."},
      });
  r.Create = resourceNimboStartupScriptCreate;
  r.Read = resourceNimboStartupScriptRead;
  r.Update = resourceNimboStartupScriptUpdate;
  r.Delete = resourceNimboStartupScriptDelete;
  r.Importer = true;
  // The service stamps every change.
  r.UpdateEffects = {{{"name", "script"}, {"date_modified"}}};
  return r;
}

}  // namespace nimbo
