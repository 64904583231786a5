#include "nimbo/data_sources.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

Error dataSourceNimboAPIKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto key = (*client)->API->GetInfo(callContext(d));
  if (!key.ok()) return key.error().Prefixed("Error getting api information: ");
  d.SetId(key->Email);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"name", key->Name},
      {"email", key->Email},
      {"acl", key->ACL},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboAPIKey() {
  return Resource{
      .Schema =
          {
              {"name",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Name of the user who owns the API key."}},
              {"email",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "E-mail address of that user."}},
              {"acl",
               {.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(ValueType::kString),
                .Description = "That user's access rights, in the service's order."}},
          },
      .Read = dataSourceNimboAPIKeyRead,
      .Description = "The owner of the API key in use",
      .IdDescription = "The e-mail address of the key's owner.",
  };
}

}  // namespace nimbo
