/*
 * Finds one block storage volume by the user's filter and exposes its size, cost, region and the
 * server it is attached to. The read callback picks the record through selectOne and copies it
 * into the resource data. The schema function declares the same keys, giving each computed
 * attribute its description on the spot through a small local helper.
 */
#include "nimbo/data_source_nimbo_block_storage.h"

#include "nimbo/data_source_nimbo_common_schema.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Starts from the shared computed attribute and adds the text, so the type and its description
// stand together in the schema and no later describing pass is needed.
tfsdk::schema::Schema described(ValueType type, const char* description) {
  tfsdk::schema::Schema s = computedAttribute(type);
  s.Description = description;
  return s;
}

tfsdk::Error dataSourceNimboBlockStorageRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const nimbokit::Context context(d.StopToken());
  // The lambda uses the context captured from above, which carries the stop token, rather than its
  // own argument.
  auto volume = selectOne(
      d, [&](const nimbokit::Context&) { return (*client)->BlockStorage->List(context); },
      "Error getting block storage: ", TooMany::kPlain);
  if (!volume.ok()) return volume.error();
  d.SetId(volume->BlockStorageID);
  d.Set("date_created", volume->DateCreated);
  d.Set("cost_per_month", volume->CostPerMonth);
  d.Set("status", volume->Status);
  d.Set("size_gb", volume->SizeGB);
  d.Set("region_id", volume->RegionID);
  // The server's ID is copied unchanged, so a volume attached to nothing shows up as an empty
  // string, not as a missing attribute.
  d.Set("attached_to_vps", volume->InstanceID);
  d.Set("label", volume->Label);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboBlockStorage() {
  tfsdk::schema::Resource r;
  r.Description = "One block storage volume selected by filter";
  r.Read = dataSourceNimboBlockStorageRead;
  // The keys other than filter must match those set in the read, including their types: size_gb
  // and region_id are integers, while the cost stays text.
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::BlockStorage>()},
      {"date_created", described(ValueType::kString, "Creation time, as the service reports it.")},
      {"cost_per_month", described(ValueType::kString, "Monthly cost, as the service reports it.")},
      {"status", described(ValueType::kString, "The service's status word for the volume.")},
      {"size_gb", described(ValueType::kInt, "Size of the volume, in GB.")},
      {"region_id", described(ValueType::kInt, "ID of the region that holds the volume (`DCID`).")},
      {"attached_to_vps",
       described(ValueType::kString,
                 "ID of the server the volume is attached to; empty when it is not.")},
      {"label", described(ValueType::kString, "The volume's label.")},
  };
  return r;
}

}  // namespace nimbo
