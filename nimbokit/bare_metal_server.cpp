#include "nimbokit/bare_metal_server.h"

#include "nimbokit/lenient.h"

namespace nimbokit {

tfsdk::Error BareMetalServer::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  r.Int("cpu_count", CPUs);
  r.Int("DCID", RegionID);
  r.Int("METALPLANID", BareMetalPlanID);
  r.Text("SUBID", BareMetalServerID);
  r.Text("os", Os);
  r.Text("ram", RAM);
  r.Text("label", Label);
  r.Text("disk", Disk);
  r.Text("main_ip", MainIP);
  r.Text("location", Location);
  r.Text("default_password", DefaultPassword);
  r.Text("date_created", DateCreated);
  r.Text("status", Status);
  r.Text("netmask_v4", NetmaskV4);
  r.Text("gateway_v4", GatewayV4);
  r.Text("tag", Tag);
  r.Text("OSID", OsID);
  r.Text("APPID", AppID);
  if (!r.ok()) return r.error();

  // Only an array counts; entries that are not objects are skipped.
  const json::Json* networks = r.Find("v6_networks");
  if (networks != nullptr && networks->is_array()) {
    V6Networks.clear();
    for (const json::Json& entry : *networks) {
      if (!entry.is_object()) continue;
      lenient::Reader e(entry);
      V6Network network;
      e.Text("v6_network", network.Network);
      e.Text("v6_main_ip", network.MainIP);
      e.Text("v6_network_size", network.NetworkSize);
      V6Networks.push_back(std::move(network));
    }
  }
  return {};
}

}  // namespace nimbokit
