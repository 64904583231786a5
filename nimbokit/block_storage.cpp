#include "nimbokit/block_storage.h"

#include "nimbokit/lenient.h"

namespace nimbokit {

tfsdk::Error BlockStorage::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.NumericText("SUBID", BlockStorageID);
  r.Int("DCID", RegionID);
  r.Int("size_gb", SizeGB);
  r.NumericText("attached_to_SUBID", InstanceID);
  r.NumericText("cost_per_month", CostPerMonth);
  r.Text("date_created", DateCreated);
  r.Text("status", Status);
  r.Text("label", Label);
  return r.error();
}

}  // namespace nimbokit
