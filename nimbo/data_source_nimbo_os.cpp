#include <string>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboOSRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto os = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->OS->List(context); },
      "Error getting operating systems: ", TooMany::kPlain);
  if (!os.ok()) return os.error();
  d.SetId(std::to_string(os->OsID));
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"name", os->Name},
      {"arch", os->Arch},
      {"family", os->Family},
      {"windows", os->Windows},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboOS() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::OS>()},
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The operating system's display name."}},
              {"arch",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The processor architecture."}},
              {"family",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The operating system family."}},
              {"windows",
               {.Type = ValueType::kBool,
                .Computed = true,
                .Description = "Whether the image is a Windows image."}},
          },
      .Read = dataSourceNimboOSRead,
      .Description = "One operating system of the catalog, selected by filter",
      .IdDescription = "The operating system's ID (`OSID`), in decimal.",
  };
}

}  // namespace nimbo
