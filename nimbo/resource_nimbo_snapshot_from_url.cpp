/*
 * Builds the resource for a snapshot fetched from a URL and supplies its create callback; read and
 * delete are borrowed from the plain snapshot resource. Create sends the URL, stores the ID from
 * the reply and passes that reply on to the closing read, which fills in the other attributes. No
 * update callback is set, so `url`, the one input, has to force replacement.
 */
#include "nimbo/resource_nimbo_snapshot_from_url.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/image_waits.h"
#include "nimbo/resource_nimbo_snapshot.h"
#include "nimbo/type_descriptions.h"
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
  // Stored before the closing read, which finds the snapshot by this ID. If that read fails, the
  // ID is already recorded.
  d.SetId(created->SnapshotID);
  tfsdk::Log("[INFO] Snapshot ID: " + d.Id());
  // The plain read would clear the ID of a snapshot the service has yet to list, and the state
  // would lose what was just created. This one falls back on the reply passed in.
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
  describeAttributes(
      r.Schema,
      {
          {"url",
           "Where the service fetches the image from. A change replaces the snapshot; not read "
           "back, so an import takes the configured value."},
          {"description", "Free text, as the service reports it."},
          {"date_created", "Creation time, as the service reports it."},
          {"size", "Image size, as the service reports it (bytes, as text)."},
          {"status", "`pending` while the service makes the image, then `complete`."},
          {"os_id", "ID of the operating system of the image, as text."},
          {"app_id", "ID of the application of the image, as text."},
      });
  r.Create = resourceNimboSnapshotFromURLCreate;
  r.Read = resourceNimboSnapshotRead;
  r.Delete = resourceNimboSnapshotDelete;
  r.Importer = true;
  // The service does not say where an image was fetched from.
  r.UnreadInputs = {"url"};
  return r;
}

}  // namespace nimbo
