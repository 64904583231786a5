#include "nimbokit/reserved_ip.h"

#include "nimbokit/lenient.h"

namespace nimbokit {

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

}  // namespace nimbokit
