/*
 * Finds one application in the service's list by the user's filter and exposes its names. The read
 * callback hands selectOne a way to fetch the list, then copies the chosen record into the
 * resource data under the keys the schema function declares.
 */
#include "nimbo/data_source_nimbo_application.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboApplicationRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The lambda defers the request, leaving it to selectOne when to call List and with which
  // context; the text is the prefix for a failed listing.
  auto app = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->Application->List(ctx); },
      "Error getting applications: ", TooMany::kCounted);
  if (!app.ok()) return app.error();
  d.SetId(app->AppID);
  d.Set("deploy_name", app->DeployName);
  d.Set("name", app->Name);
  d.Set("short_name", app->ShortName);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboApplication() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboApplicationRead;
  // The filter schema is built from the record type, so this type must be the one that List
  // returns in the read above.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Application>()},
      {"deploy_name", computedAttribute(ValueType::kString)},
      {"name", computedAttribute(ValueType::kString)},
      {"short_name", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The application's display name."},
          {"short_name", "The application's short name."},
          {"deploy_name", "The application's deploy name."},
      });
  return r;
}

}  // namespace nimbo
