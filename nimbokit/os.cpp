/*
 * Fills one catalogue entry from its JSON and fetches the whole list through the shared keyed GET.
 */
#include "nimbokit/os.h"

#include "nimbokit/lenient.h"
#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Error OS::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.StrictInt("OSID", OsID);
  r.Flag("windows", Windows);
  r.Text("name", Name);
  r.Text("arch", Arch);
  r.Text("family", Family);
  // Asked once, after all five members have been read, so no read needs its own check.
  return r.error();
}

tfsdk::Result<std::vector<OS>> OSServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<OS>(*client, ctx, "/v1/os/list");
}

}  // namespace nimbokit
