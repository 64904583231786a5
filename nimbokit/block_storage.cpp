/*
 * Turns each volume operation into a set of named fields and hands it to the shared request
 * helpers along with the handler's Client. Changes go through ops::Change and yield only an error,
 * while reads go through ops::Get and come back decoded by BlockStorage's own UnmarshalJSON.
 * Create also returns a record, put together from the reply and its own arguments. The handler
 * borrows its client pointer, so the Client must outlive it.
 */
#include "nimbokit/block_storage.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/lenient.h"
#include "nimbokit/operations.h"

namespace nimbokit {

// The reader carries a failure across the reads, so the single error() at the end covers them all.
// When an error is returned, some fields may already be filled.
tfsdk::Error BlockStorage::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.NumericText("SUBID", BlockStorageID);
  r.Int("DCID", RegionID);
  r.Int("size_gb", SizeGB);
  // A reply of 0, false or null here leaves InstanceID empty, so code that asks whether a server
  // is attached must test for empty text, not for "0".
  r.NumericText("attached_to_SUBID", InstanceID);
  r.NumericText("cost_per_month", CostPerMonth);
  r.Text("date_created", DateCreated);
  r.Text("status", Status);
  r.Text("label", Label);
  return r.error();
}

namespace {

Values ByID(const std::string& id) {
  Values v;
  v.Add("SUBID", id);
  return v;
}

}  // namespace

tfsdk::Error BlockStorageServiceHandler::Attach(const Context& ctx, const std::string& id,
                                                const std::string& server_id) const {
  Values form = ByID(id);
  form.Add("attach_to_SUBID", server_id);
  return ops::Change(*client, ctx, "/v1/block/attach", form);
}

tfsdk::Result<BlockStorage> BlockStorageServiceHandler::Create(const Context& ctx,
                                                               int64_t region_id, int64_t size_gb,
                                                               const std::string& label) const {
  Values form;
  form.Add("DCID", std::to_string(region_id));
  form.Add("size_gb", std::to_string(size_gb));
  form.Add("label", label);
  // BlockStorageID is a std::string, so this picks the CreateRecord overload that keeps the ID as
  // text, without the positive number check of the int64_t one.
  auto created =
      CreateRecord(*client, ctx, "/v1/block/create", form, "SUBID", &BlockStorage::BlockStorageID);
  if (!created) return created.error();
  // Set after the reply is decoded so that the arguments win: with size_gb 50 and a reply holding
  // only "SUBID", SizeGB ends as 50 and not as its default 0. Status, DateCreated and CostPerMonth
  // stay empty in that case.
  created->RegionID = region_id;
  created->SizeGB = size_gb;
  created->Label = label;
  return created;
}

tfsdk::Error BlockStorageServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/block/delete", ByID(id));
}

tfsdk::Error BlockStorageServiceHandler::Detach(const Context& ctx, const std::string& id) const {
  return ops::Change(*client, ctx, "/v1/block/detach", ByID(id));
}

tfsdk::Result<BlockStorage> BlockStorageServiceHandler::Get(const Context& ctx,
                                                            const std::string& id) const {
  // Shares its path with List; the "SUBID" query is what makes the reply one object, so the
  // decoded type must change together with the query.
  return ops::Get<BlockStorage>(*client, ctx, "/v1/block/list", ByID(id));
}

tfsdk::Result<std::vector<BlockStorage>> BlockStorageServiceHandler::List(
    const Context& ctx) const {
  return ops::Get<std::vector<BlockStorage>>(*client, ctx, "/v1/block/list");
}

tfsdk::Error BlockStorageServiceHandler::Resize(const Context& ctx, const std::string& id,
                                                int64_t size_gb) const {
  Values form = ByID(id);
  form.Add("size_gb", std::to_string(size_gb));
  return ops::Change(*client, ctx, "/v1/block/resize", form);
}

tfsdk::Error BlockStorageServiceHandler::SetLabel(const Context& ctx, const std::string& id,
                                                  const std::string& label) const {
  Values form = ByID(id);
  form.Add("label", label);
  return ops::Change(*client, ctx, "/v1/block/label_set", form);
}

}  // namespace nimbokit
