#include "nimbo/data_source_nimbo_ssh_key.h"

#include <functional>

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboSSHKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto key = selectOneKept<nimbokit::SSHKey>(
      d,
      [&](const nimbokit::Context& context,
          const std::function<bool(const nimbokit::SSHKey&)>& keep) {
        return (*client)->SSHKey->ListKept(context, keep);
      },
      "error getting SSH keys: ", TooMany::kPlain);
  if (!key.ok()) return key.error();
  d.SetId(key->SSHKeyID);
  d.Set("name", key->Name);
  d.Set("ssh_key", key->Key);
  d.Set("date_created", key->DateCreated);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboSSHKey() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboSSHKeyRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::SSHKey>()},
      {"name", computedAttribute(ValueType::kString)},
      {"ssh_key", computedAttribute(ValueType::kString)},
      {"date_created", computedAttribute(ValueType::kString)},
  };
  describeAttributes(r.Schema, {
                                   {"name", "The key's name."},
                                   {"ssh_key", "The public key text."},
                                   {"date_created", "Creation time, as the service reports it."},
                               });
  return r;
}

}  // namespace nimbo
