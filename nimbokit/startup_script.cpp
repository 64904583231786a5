/*
 * Handles stored startup scripts: create, update and delete post forms through the borrowed
 * client, while List fetches records. Create assembles its result from the arguments plus the
 * reply's ID, so only a listing gives the dates. The ScriptID from either is what Update and
 * Delete send to pick a script.
 */
#include "nimbokit/startup_script.h"

#include "nimbokit/lenient.h"
#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {

// No read is checked on its own; the reader's error, returned after the last one, reports for them
// all.
tfsdk::Error StartupScript::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.Text("SCRIPTID", ScriptID);
  r.Text("date_created", DateCreated);
  r.Text("date_modified", DateModified);
  r.Text("name", Name);
  r.Text("type", Type);
  r.Text("script", Script);
  return r.error();
}

tfsdk::Result<StartupScript> StartupScriptServiceHandler::Create(const Context& ctx,
                                                                 const std::string& name,
                                                                 const std::string& script,
                                                                 const std::string& type) const {
  Values form;
  form.Add("name", name);
  form.Add("script", script);
  // Left out when empty, so the service gets no type member rather than a blank one.
  if (!type.empty()) form.Add("type", type);
  auto reply =
      PostCreate<StartupScript>(*client, ctx, "/v1/startupscript/create", form, "SCRIPTID");
  if (!reply) return reply.error();
  // Only the ID comes from the reply; the rest is what was asked for.
  StartupScript out;
  out.ScriptID = std::move(reply->id);
  out.Name = name;
  out.Script = script;
  // An empty argument stays empty here, so the result does not show which type the service stored.
  out.Type = type;
  return out;
}

tfsdk::Error StartupScriptServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  Values form;
  form.Add("SCRIPTID", id);
  return ops::Change(*client, ctx, "/v1/startupscript/destroy", form);
}

tfsdk::Result<std::vector<StartupScript>> StartupScriptServiceHandler::List(
    const Context& ctx) const {
  return ops::GetKeyedList<StartupScript>(*client, ctx, "/v1/startupscript/list");
}

// Empty fields are left out: Name "web" with an empty Script sends SCRIPTID and name, so the
// script text is not blanked. A changed Type or date in the argument has no effect.
tfsdk::Error StartupScriptServiceHandler::Update(const Context& ctx,
                                                 const StartupScript& script) const {
  Values form;
  form.Add("SCRIPTID", script.ScriptID);
  if (!script.Name.empty()) form.Add("name", script.Name);
  if (!script.Script.empty()) form.Add("script", script.Script);
  return ops::Change(*client, ctx, "/v1/startupscript/update", form);
}

}  // namespace nimbokit
