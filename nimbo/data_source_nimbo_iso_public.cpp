#include <string>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboIsoPublicRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto iso = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->ISO->GetPublicList(context); },
      "Error getting public ISOs: ", TooMany::kPlain);
  if (!iso.ok()) return iso.error();
  d.SetId(std::to_string(iso->ISOID));
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"description", iso->Description},
      {"name", iso->Name},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboIsoPublic() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::PublicISO>()},
              {"description",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Free text describing the image."}},
              {"name",
               {.Type = ValueType::kString, .Computed = true, .Description = "The image's name."}},
          },
      .Read = dataSourceNimboIsoPublicRead,
      .Description = "One public ISO image of the catalog, selected by filter",
      .IdDescription = "The image's `ISOID`, in decimal.",
  };
}

}  // namespace nimbo
