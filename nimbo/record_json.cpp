/*
 * Encodes as JSON the three record types that have no field table. These plain overloads win over
 * the RecordJSON template for their exact types, so a caller writes the same call for every
 * record. The keys are written by hand and have to be kept in step with the service's names.
 */
#include "nimbo/record_json.h"

#include "nimbokit/lenient.h"

namespace nimbo {

namespace detail {

// The template calls this for NaN and the infinities, which have no JSON number form.
tfsdk::Error UnsupportedFloat(double value) {
  return tfsdk::Error::New("cannot encode " + nimbokit::lenient::FormatFloat(value) +
                           " as a JSON number");
}

}  // namespace detail

tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::OS& os) {
  nimbokit::json::Json object = nimbokit::json::Json::object();
  // Filters see this key, not the member name: `OSID`, not `OsID`.
  object["OSID"] = os.OsID;
  object["name"] = os.Name;
  object["arch"] = os.Arch;
  object["family"] = os.Family;
  object["windows"] = os.Windows;
  return object;
}

// The integers as numbers, as filters render them ("DCID" 1 as "1").
tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::BareMetalServer& server) {
  nimbokit::json::Json object = nimbokit::json::Json::object();
  object["SUBID"] = server.BareMetalServerID;
  object["os"] = server.Os;
  object["ram"] = server.RAM;
  object["disk"] = server.Disk;
  object["main_ip"] = server.MainIP;
  object["cpu_count"] = server.CPUs;
  object["location"] = server.Location;
  object["DCID"] = server.RegionID;
  object["default_password"] = server.DefaultPassword;
  object["date_created"] = server.DateCreated;
  object["status"] = server.Status;
  object["netmask_v4"] = server.NetmaskV4;
  object["gateway_v4"] = server.GatewayV4;
  object["METALPLANID"] = server.BareMetalPlanID;
  // The nested networks go through the template, which may report an error; the direct assignments
  // around it have no error to return.
  auto networks = RecordJSON(server.V6Networks);
  if (!networks.ok()) return networks.error();
  // Moved rather than copied, as networks is not used again.
  object["v6_networks"] = std::move(*networks);
  object["label"] = server.Label;
  object["tag"] = server.Tag;
  object["OSID"] = server.OsID;
  object["APPID"] = server.AppID;
  return object;
}

// No step here returns an error; the Result is there to match the other overloads.
tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::StartupScript& script) {
  nimbokit::json::Json object = nimbokit::json::Json::object();
  object["SCRIPTID"] = script.ScriptID;
  object["date_created"] = script.DateCreated;
  object["date_modified"] = script.DateModified;
  object["name"] = script.Name;
  object["type"] = script.Type;
  object["script"] = script.Script;
  return object;
}

}  // namespace nimbo
