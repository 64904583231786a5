/*
 * Finds one startup script by filter and exposes its text, type and timestamps. The Resource at
 * the end ties the schema to the read callback, which runs in a fixed order: client, selection,
 * ID, attributes. The first two can fail the read; the attribute writes cannot.
 */
#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboStartupScriptRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // `script` is a result that holds either one record or an error, so it must be checked before
  // the `->` accesses below.
  auto script = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->StartupScript->List(context); },
      "error getting startup scripts: ", TooMany::kPlain);
  if (!script.ok()) return script.error();
  d.SetId(script->ScriptID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"name", script->Name},
      {"date_created", script->DateCreated},
      {"date_modified", script->DateModified},
      {"type", script->Type},
      {"script", script->Script},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboStartupScript() {
  // Apart from `filter`, every attribute is Computed only: its value comes from the read and is
  // not taken from the configuration. `script` carries the whole script text, not a reference to
  // it.
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::StartupScript>()},
              {"name",
               {.Type = ValueType::kString, .Computed = true, .Description = "The script's name."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"date_modified",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Time of the last change, as the service reports it."}},
              {"type",
               {.Type = ValueType::kString, .Computed = true, .Description = "`boot` or `pxe`."}},
              {"script",
               {.Type = ValueType::kString, .Computed = true, .Description = "The script text."}},
          },
      .Read = dataSourceNimboStartupScriptRead,
      .Description = "One existing startup script, selected by filter",
      .IdDescription = "The script's ID (`SCRIPTID`).",
  };
}

}  // namespace nimbo
