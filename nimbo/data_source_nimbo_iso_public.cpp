/*
 * Selects one image from the service's public ISO list by filter and exposes its name and
 * description. It follows the same path as the private lookup but calls GetPublicList, whose
 * records have a type of their own.
 */
#include "nimbo/data_source_nimbo_iso_public.h"

#include <string>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboIsoPublicRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Like the private lookup, this builds its own context from the stop token in `d`, so the
  // unnamed parameter loses nothing.
  auto iso = selectOne(
      d,
      [&](const nimbokit::Context&) {
        return (*client)->ISO->GetPublicList(nimbokit::Context(d.StopToken()));
      },
      "Error getting public ISOs: ", TooMany::kPlain);
  if (!iso.ok()) return iso.error();
  d.SetId(std::to_string(iso->ISOID));
  d.Set("description", iso->Description);
  d.Set("name", iso->Name);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboIsoPublic() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboIsoPublicRead;
  // The sample type must be the one GetPublicList returns; with another type the help text would
  // name keys that these records may not have.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::PublicISO>()},
      {"description", computedAttribute(ValueType::kString)},
      {"name", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The image's name."},
          {"description", "Free text describing the image."},
      });
  return r;
}

}  // namespace nimbo
