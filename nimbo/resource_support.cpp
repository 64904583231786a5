/*
 * Unwraps the provider's shared value into the raw API client, wraps primitive kinds as collection
 * elements, and clears the ID of vanished objects.
 */
#include "nimbo/resource_support.h"

#include "nimbo/config.h"

namespace nimbo {

Result<const nimbokit::Client*> apiClient(const Meta& meta) {
  auto shared = meta.As<nimbo::Client>();
  if (shared.ok() && (*shared)->client) return (*shared)->client.get();
  // Here a good `shared` means its inner client is null, which reads as not configured, like an
  // empty meta; any other failure keeps its own error.
  if (meta.empty() || shared.ok()) {
    return Error::New("the provider is not configured: no API client");
  }
  return shared.error();
}

tfsdk::schema::Elem elemOf(ValueType type) {
  return tfsdk::schema::ElemSchema(Schema{.Type = type});
}

void forgetGone(ResourceData& d, std::string_view why) {
  tfsdk::Log("[WARN] " + std::string(why));
  d.SetId("");
}

}  // namespace nimbo
