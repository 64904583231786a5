#include "nimbo/record_json.h"

#include "nimbokit/lenient.h"

namespace nimbo {

namespace detail {

tfsdk::Error UnsupportedFloat(double value) {
  return tfsdk::Error::New("cannot encode " + nimbokit::lenient::FormatFloat(value) +
                           " as a JSON number");
}

}  // namespace detail

tfsdk::Result<nimbokit::json::Json> RecordJSON(const nimbokit::OS& os) {
  nimbokit::json::Json object = nimbokit::json::Json::object();
  object["OSID"] = os.OsID;
  object["name"] = os.Name;
  object["arch"] = os.Arch;
  object["family"] = os.Family;
  object["windows"] = os.Windows;
  return object;
}

}  // namespace nimbo
