#include "provider.h"

#include <cstdlib>

namespace tftest {

using namespace tfsdk::schema;

tfsdk::schema::Provider Provider() {
  tfsdk::schema::Provider p;
  // Required, but an environment variable can stand in for it.
  p.Schema["store_dir"] = Schema{
      .Type = ValueType::kString,
      .Required = true,
      .DefaultFunc = []() -> tfsdk::Result<std::optional<Value>> {
        const char* dir = std::getenv("TFTEST_STORE");
        if (!dir || !*dir) return std::optional<Value>();
        return std::optional<Value>(Value::String(dir));
      },
      .Description = "Directory that holds the fake remote objects (default: $TFTEST_STORE).",
  };
  p.ResourcesMap["tftest_thing"] = ResourceThing();
  p.ResourcesMap["tftest_volume"] = ResourceVolume();
  p.ResourcesMap["tftest_flaky"] = ResourceFlaky();
  p.ResourcesMap["tftest_waiter"] = ResourceWaiter();
  p.DataSourcesMap["tftest_lookup"] = DataSourceLookup();
  p.ConfigureFunc = [](ResourceData& d) -> tfsdk::Result<Meta> {
    const std::string dir = d.GetString("store_dir");
    if (dir.empty()) return tfsdk::Error::New("store_dir must not be empty");
    return Meta::Of(std::make_shared<Store>(dir));
  };
  return p;
}

}  // namespace tftest
