#include "nimbokit/startup_script.h"

#include "nimbokit/lenient.h"

namespace nimbokit {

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

}  // namespace nimbokit
