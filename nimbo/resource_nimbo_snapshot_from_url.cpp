#include "nimbo/resource_nimbo_snapshot_from_url.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/image_waits.h"
#include "nimbo/resource_nimbo_snapshot.h"
#include "tfsdk/log.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

Error resourceNimboSnapshotFromURLCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto created = (*client)->Snapshot->CreateFromURL(requestContext(d), d.GetString("url"));
  if (!created.ok()) return Error::New("Error creating snapshot: " + created.error().message());
  d.SetId(created->SnapshotID);
  tfsdk::Log("[INFO] Snapshot ID: " + d.Id());
  return readCreatedSnapshot(d, meta, *created);
}

}  // namespace

tfsdk::schema::Resource resourceNimboSnapshotFromURL() {
  using K = ImageAttr;
  const auto S = ValueType::kString;
  tfsdk::schema::Resource r;
  r.Schema = {
      {"url", imageAttribute(S, K::kRequiredNew)},
      {"description", imageAttribute(S, K::kComputed)},
      {"date_created", imageAttribute(S, K::kComputed)},
      {"size", imageAttribute(S, K::kComputed)},
      {"status", imageAttribute(S, K::kComputed)},
      {"os_id", imageAttribute(S, K::kComputed)},
      {"app_id", imageAttribute(S, K::kComputed)},
  };
  r.Create = resourceNimboSnapshotFromURLCreate;
  r.Read = resourceNimboSnapshotRead;
  r.Delete = resourceNimboSnapshotDelete;
  r.Importer = true;
  // The service does not say where an image was fetched from.
  r.UnreadInputs = {"url"};
  return r;
}

}  // namespace nimbo
