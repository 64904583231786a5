#include <string>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboIsoPrivateRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto iso = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->ISO->List(context); },
      "Error getting private ISOs: ", TooMany::kPlain);
  if (!iso.ok()) return iso.error();
  d.SetId(std::to_string(iso->ISOID));
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"date_created", iso->DateCreated},
      {"filename", iso->FileName},
      {"size", iso->Size},
      {"md5sum", iso->MD5Sum},
      {"sha512sum", iso->SHA512Sum},
      {"status", iso->Status},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboIsoPrivate() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::ISO>()},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
              {"filename",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The image's file name."}},
              {"size",
               {.Type = ValueType::kInt,
                .Computed = true,
                .Description = "Image size, as the service counts it."}},
              {"md5sum",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "MD5 digest of the image, as text."}},
              {"sha512sum",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "SHA-512 digest of the image, as text."}},
              {"status",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "`pending` while the service fetches the image, then `complete`."}},
          },
      .Read = dataSourceNimboIsoPrivateRead,
      .Description = "One private ISO image of the account, selected by filter",
      .IdDescription = "The image's `ISOID`, in decimal.",
  };
}

}  // namespace nimbo
