/*
 * Looks up one startup script and exposes its text, type and times. The Read callback fetches the
 * client, lets selectOne choose among the listed scripts and copies the chosen record into the
 * state. Filters see the record in the form that RecordJSON gives a StartupScript, so its keys
 * there, such as `SCRIPTID`, can differ from the attribute names here.
 */
#include "nimbo/data_source_nimbo_startup_script.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboStartupScriptRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto script = selectOne(
      d,
      [&](const nimbokit::Context&) {
        return (*client)->StartupScript->List(nimbokit::Context(d.StopToken()));
      },
      "error getting startup scripts: ", TooMany::kPlain);
  if (!script.ok()) return script.error();
  // The service's script ID becomes the data source's ID; it has no attribute of its own in the
  // schema.
  d.SetId(script->ScriptID);
  d.Set("name", script->Name);
  d.Set("date_created", script->DateCreated);
  d.Set("date_modified", script->DateModified);
  d.Set("type", script->Type);
  d.Set("script", script->Script);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboStartupScript() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboStartupScriptRead;
  // A new attribute needs an entry here, a Set in the Read callback and a text in the list below.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::StartupScript>()},
      {"name", computedAttribute(ValueType::kString)},
      {"date_created", computedAttribute(ValueType::kString)},
      {"date_modified", computedAttribute(ValueType::kString)},
      {"type", computedAttribute(ValueType::kString)},
      {"script", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The script's name."},
          {"date_created", "Creation time, as the service reports it."},
          {"date_modified", "Time of the last change, as the service reports it."},
          {"type", "`boot` or `pxe`."},
          {"script", "The script text."},
      });
  return r;
}

}  // namespace nimbo
