/*
 * Turns reserved IP operations into requests on the Client and replies into ReservedIP records.
 * Operations other than List fill a Values form keyed by address or region, then pass it with a
 * path to ops::Change or CreateRecord and hand back the outcome. Nothing is kept between calls.
 * The handler dereferences its raw client pointer without a check, so the pointer must be non-null
 * and outlive the handler.
 */
#include "nimbokit/reserved_ip.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/lenient.h"
#include "nimbokit/operations.h"

namespace nimbokit {

// Individual reads are not checked; the Reader is asked for its error once, after the last field.
// The seven keys are the same as in JSONFields, so a key that is added or renamed must change in
// both places.
tfsdk::Error ReservedIP::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.NumericText("SUBID", ReservedIPID);
  r.NumericText("attached_SUBID", AttachedID);
  r.Int("DCID", RegionID);
  r.Int("subnet_size", SubnetSize);
  r.Text("subnet", Subnet);
  r.Text("ip_type", IPType);
  r.Text("label", Label);
  return r.error();
}

namespace {

Values ByAddress(const std::string& address) {
  Values v;
  v.Add("ip_address", address);
  return v;
}

void AddLabelIfNotEmpty(Values& form, const std::string& label) {
  if (!label.empty()) form.Add("label", label);
}

}  // namespace

tfsdk::Error ReservedIPServiceHandler::Attach(const Context& ctx, const std::string& address,
                                              const std::string& server_id) const {
  Values form = ByAddress(address);
  // The key differs per operation: attach_SUBID here, detach_SUBID in Detach, plain SUBID in
  // Convert.
  form.Add("attach_SUBID", server_id);
  return ops::Change(*client, ctx, "/v1/reservedip/attach", form);
}

tfsdk::Result<ReservedIP> ReservedIPServiceHandler::Convert(const Context& ctx,
                                                            const std::string& address,
                                                            const std::string& server_id,
                                                            const std::string& label) const {
  Values form = ByAddress(address);
  // SUBID has two meanings here: in the form it is the server's ID, in the reply it is the new
  // reservation's ID, stored in ReservedIPID.
  form.Add("SUBID", server_id);
  AddLabelIfNotEmpty(form, label);
  auto converted = CreateRecord(*client, ctx, "/v1/reservedip/convert", form, "SUBID",
                                &ReservedIP::ReservedIPID);
  if (!converted) return converted.error();
  converted->Label = label;
  return converted;
}

tfsdk::Result<ReservedIP> ReservedIPServiceHandler::Create(const Context& ctx, int64_t region_id,
                                                           const std::string& ip_type,
                                                           const std::string& label) const {
  Values form;
  form.Add("DCID", std::to_string(region_id));
  form.Add("ip_type", ip_type);
  AddLabelIfNotEmpty(form, label);
  auto created =
      CreateRecord(*client, ctx, "/v1/reservedip/create", form, "SUBID", &ReservedIP::ReservedIPID);
  if (!created) return created.error();
  // Set after the error check, since a record exists only on success, and after CreateRecord, so
  // the arguments replace anything the reply supplied.
  created->RegionID = region_id;
  created->IPType = ip_type;
  created->Label = label;
  return created;
}

tfsdk::Error ReservedIPServiceHandler::Delete(const Context& ctx,
                                              const std::string& address) const {
  return ops::Change(*client, ctx, "/v1/reservedip/destroy", ByAddress(address));
}

tfsdk::Error ReservedIPServiceHandler::Detach(const Context& ctx, const std::string& address,
                                              const std::string& server_id) const {
  Values form = ByAddress(address);
  form.Add("detach_SUBID", server_id);
  return ops::Change(*client, ctx, "/v1/reservedip/detach", form);
}

tfsdk::Result<std::vector<ReservedIP>> ReservedIPServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<ReservedIP>(*client, ctx, "/v1/reservedip/list");
}

}  // namespace nimbokit
