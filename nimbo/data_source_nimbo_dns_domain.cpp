#include <string>
#include <vector>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

// The zone whose name equals `domain` byte for byte (letter case matters).
Error dataSourceNimboDNSDomainRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string wanted = d.GetString("domain");
  auto domains = (*client)->DNSDomain->List(callContext(d));
  if (!domains.ok()) return domains.error().Prefixed("error getting dns domains: ");
  std::vector<nimbokit::DNSDomain> kept;
  for (const auto& domain : *domains) {
    if (domain.Domain == wanted) kept.push_back(domain);
  }
  if (kept.size() > 1) return Error::New(std::string(kTooManyResults));
  if (kept.empty()) return Error::New(std::string(kNoResults));
  d.SetId(kept.front().Domain);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.Set("date_created", kept.front().DateCreated);
  return {};
}

}  // namespace

Resource dataSourceNimboDNSDomain() {
  return Resource{
      .Schema =
          {
              {"domain",
               {.Type = ValueType::kString,
                .Required = true,
                .ValidateFunc = tfsdk::schema::NoZeroValues,
                .Description = "The zone's domain name, compared exactly (letter case "
                               "matters); must not be empty."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "When the zone was created, as the service writes it."}},
          },
      .Read = dataSourceNimboDNSDomainRead,
      .Description = "One existing DNS domain, by its name",
      .IdDescription = "The domain name.",
  };
}

}  // namespace nimbo
