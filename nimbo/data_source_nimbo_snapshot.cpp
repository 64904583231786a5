/*
 * Looks up one snapshot and exposes it as read-only attributes. dataSourceNimboSnapshot builds the
 * definition, whose Read callback gets the client from the provider's Meta, has selectOne pick a
 * record from the listed snapshots and copies its fields into the state. The keys written by the
 * callback and the keys of the schema have to stay the same.
 */
#include "nimbo/data_source_nimbo_snapshot.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboSnapshotRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto snapshot = selectOne(
      d,
      [&](const nimbokit::Context&) {
        // Uses a context made from d's stop token rather than the one passed in, so a stop by the
        // host reaches the list request.
        return (*client)->Snapshot->List(nimbokit::Context(d.StopToken()));
      },
      "error getting snapshots: ", TooMany::kPlain);
  // Has to come before the copying below: without a selected record there is nothing to
  // dereference, and no ID is set.
  if (!snapshot.ok()) return snapshot.error();
  d.SetId(snapshot->SnapshotID);
  d.Set("date_created", snapshot->DateCreated);
  d.Set("description", snapshot->Description);
  d.Set("size", snapshot->Size);
  d.Set("status", snapshot->Status);
  d.Set("os_id", snapshot->OsID);
  d.Set("app_id", snapshot->AppID);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboSnapshot() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboSnapshotRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::Snapshot>()},
      {"date_created", computedAttribute(ValueType::kString)},
      {"description", computedAttribute(ValueType::kString)},
      {"size", computedAttribute(ValueType::kString)},
      {"status", computedAttribute(ValueType::kString)},
      {"os_id", computedAttribute(ValueType::kString)},
      {"app_id", computedAttribute(ValueType::kString)},
  };
  // Runs after the map is filled, because the texts are matched to existing attributes by key.
  describeAttributes(
      r.Schema,
      {
          {"date_created", "Creation time, as the service reports it."},
          {"description", "Free text describing the snapshot."},
          {"size", "Image size, as the service reports it (bytes, as text)."},
          {"status", "`pending` while the service makes the image, then `complete`."},
          {"os_id", "ID of the operating system of the image, as text."},
          {"app_id", "ID of the application of the image, as text."},
      });
  return r;
}

}  // namespace nimbo
