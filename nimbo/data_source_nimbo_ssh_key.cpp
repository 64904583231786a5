/*
 * Finds one stored SSH key by filter and exposes its name, public key text and creation time. As
 * with the server lookup, the keep predicate travels into the listing call, but here the request
 * uses the context that the selection passes in.
 */
#include <functional>

#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo {
namespace {

Error dataSourceNimboSSHKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // The record type is named explicitly and must agree with the predicate's parameter in the
  // lambda and with the filter schema below.
  auto key = selectOneKept<nimbokit::SSHKey>(
      d,
      [&](const nimbokit::Context& context,
          const std::function<bool(const nimbokit::SSHKey&)>& keep) {
        return (*client)->SSHKey->ListKept(context, keep);
      },
      "error getting SSH keys: ", TooMany::kPlain);
  if (!key.ok()) return key.error();
  // Written before the attributes, so the lookup has its ID even when the host refuses one of
  // them.
  d.SetId(key->SSHKeyID);
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"name", key->Name},
      {"ssh_key", key->Key},
      {"date_created", key->DateCreated},
  });
  return {};
}

}  // namespace

Resource dataSourceNimboSSHKey() {
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::SSHKey>()},
              {"name",
               {.Type = ValueType::kString, .Computed = true, .Description = "The key's name."}},
              {"ssh_key",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The public key text."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
          },
      .Read = dataSourceNimboSSHKeyRead,
      .Description = "One existing SSH key, selected by filter",
      .IdDescription = "The key's ID (`SSHKEYID`).",
  };
}

}  // namespace nimbo
