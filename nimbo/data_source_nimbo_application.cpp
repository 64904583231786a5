#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboApplicationRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto app = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->Application->List(context); },
      "Error getting applications: ", TooMany::kCounted);
  if (!app.ok()) return app.error();
  d.SetId(app->AppID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"deploy_name", app->DeployName},
      {"name", app->Name},
      {"short_name", app->ShortName},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboApplication() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::Application>()},
              {"deploy_name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The application's deploy name."}},
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The application's display name."}},
              {"short_name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The application's short name."}},
          },
      .Read = dataSourceNimboApplicationRead,
      .Description = "One application of the catalog, selected by filter",
      .IdDescription = "The application's ID (`APPID`).",
  };
}

}  // namespace nimbo
