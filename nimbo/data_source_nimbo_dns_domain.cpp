/*
 * Looks up one DNS zone by its exact name and exposes its creation date. Unlike the data sources
 * built on selectOne, it takes a required `domain` instead of `filter` blocks and does its own
 * comparison over the full list. It still reports several or no matches with the shared messages.
 */
#include "nimbo/data_source_nimbo_dns_domain.h"

#include <vector>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// The zone whose name equals `domain` byte for byte (letter case matters).
tfsdk::Error dataSourceNimboDNSDomainRead(ResourceData& d, const Meta& meta) {
  // Checked first, so an unconfigured provider is reported before any request is made.
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string wanted = d.GetString("domain");
  auto domains = (*client)->DNSDomain->List(nimbokit::Context(d.StopToken()));
  if (!domains.ok()) {
    return tfsdk::Error::New("error getting dns domains: " + domains.error().message());
  }
  // All matches are collected instead of stopping at the first, so that a duplicate name is
  // reported and not settled by list order.
  std::vector<nimbokit::DNSDomain> kept;
  for (const auto& domain : *domains) {
    if (domain.Domain == wanted) kept.push_back(domain);
  }
  if (kept.size() > 1) return tfsdk::Error::New(std::string(kTooManyResults));
  if (kept.empty()) return tfsdk::Error::New(std::string(kNoResults));
  // Reached with exactly one zone in `kept`, so front() is valid. The ID equals the configured
  // `domain`, because the comparison was exact.
  d.SetId(kept.front().Domain);
  d.Set("date_created", kept.front().DateCreated);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboDNSDomain() {
  tfsdk::schema::Schema domain;
  domain.Type = ValueType::kString;
  domain.Required = true;
  domain.ValidateFunc = tfsdk::schema::NoZeroValues;

  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboDNSDomainRead;
  r.Schema = {
      {"domain", domain},
      {"date_created", computedAttribute(ValueType::kString)},
  };
  // Descriptions are keyed by attribute name, so renaming an attribute means renaming its entry
  // here as well.
  describeAttributes(
      r.Schema,
      {
          {"domain",
           "The zone's domain name, compared exactly (letter case matters); must not be empty."},
          {"date_created", "When the zone was created, as the service writes it."},
      });
  return r;
}

}  // namespace nimbo
