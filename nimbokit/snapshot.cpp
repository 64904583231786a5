/*
 * Turns each snapshot operation into one form or query and one call on the handler's Client,
 * leaving the request and decoding to CreateRecord and the ops helpers. Both creates name
 * SNAPSHOTID as the reply member that fills Snapshot::SnapshotID, and Delete and Get send that ID
 * back through ByID. The handler borrows Client, which must be non-null and outlive it.
 */
#include "nimbokit/snapshot.h"

#include <utility>

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

// Serves both as Delete's form and as Get's list filter.
Values ByID(const std::string& id) {
  Values v;
  v.Add("SNAPSHOTID", id);
  return v;
}

}  // namespace

tfsdk::Result<Snapshot> SnapshotServiceHandler::Create(const Context& ctx,
                                                       const std::string& server_id,
                                                       const std::string& description) const {
  Values form;
  form.Add("SUBID", server_id);
  form.Add("description", description);
  auto created =
      CreateRecord(*Client, ctx, "/v1/snapshot/create", form, "SNAPSHOTID", &Snapshot::SnapshotID);
  if (!created) return created.error();
  // Replaces any description decoded from the reply, so the caller gets back the text it sent,
  // even an empty one.
  created->Description = description;
  return created;
}

tfsdk::Result<Snapshot> SnapshotServiceHandler::CreateFromURL(const Context& ctx,
                                                              const std::string& url) const {
  Values form;
  form.Add("url", url);
  return CreateRecord(*Client, ctx, "/v1/snapshot/create_from_url", form, "SNAPSHOTID",
                      &Snapshot::SnapshotID);
}

tfsdk::Error SnapshotServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  return ops::Change(*Client, ctx, "/v1/snapshot/destroy", ByID(id));
}

tfsdk::Result<std::vector<Snapshot>> SnapshotServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Snapshot>(*Client, ctx, "/v1/snapshot/list");
}

tfsdk::Result<std::optional<Snapshot>> SnapshotServiceHandler::Get(const Context& ctx,
                                                                   const std::string& id) const {
  // Without an ID the service lists every snapshot: any answer would be
  // some other image.
  if (id.empty()) return tfsdk::Error::New("a snapshot can only be looked up by a non-empty ID");
  auto listed = ops::GetKeyedList<Snapshot>(*Client, ctx, "/v1/snapshot/list", ByID(id));
  if (!listed) return listed.error();
  // The filter alone is not relied on: for id "7" and a reply listing 5 and 7, the loop passes
  // over 5 and moves 7 out.
  for (Snapshot& s : *listed) {
    if (s.SnapshotID == id) return std::optional<Snapshot>(std::move(s));
  }
  // Not found is a success holding an empty optional, distinct from the errors returned above.
  return std::optional<Snapshot>();
}

}  // namespace nimbokit
