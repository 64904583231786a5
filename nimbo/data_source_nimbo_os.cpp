/*
 * Selects one operating system image by filter and exposes its name, architecture, family and
 * Windows flag. The read hands the client's list to selectOne and copies the single match into the
 * computed attributes.
 */
#include "nimbo/data_source_nimbo_os.h"

#include <string>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboOSRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The prefix ends in a colon and a space because selectOne appends the client's error text
  // directly to it.
  auto os = selectOne(
      d, [&](const nimbokit::Context& ctx) { return (*client)->OS->List(ctx); },
      "Error getting operating systems: ", TooMany::kPlain);
  if (!os.ok()) return os.error();
  // The numeric ID is turned into text for SetId and has no attribute of its own in the schema.
  d.SetId(std::to_string(os->OsID));
  d.Set("name", os->Name);
  d.Set("arch", os->Arch);
  d.Set("family", os->Family);
  d.Set("windows", os->Windows);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboOS() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboOSRead;
  // `windows` is a boolean as an attribute, but a filter on a boolean field has to be written as
  // the text `true` or `false`.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::OS>()},
      {"name", computedAttribute(ValueType::kString)},
      {"arch", computedAttribute(ValueType::kString)},
      {"family", computedAttribute(ValueType::kString)},
      {"windows", computedAttribute(ValueType::kBool)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The operating system's display name."},
          {"arch", "The processor architecture."},
          {"family", "The operating system family."},
          {"windows", "Whether the image is a Windows image."},
      });
  return r;
}

}  // namespace nimbo
