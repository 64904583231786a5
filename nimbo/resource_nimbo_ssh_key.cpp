#include "nimbo/resource_nimbo_ssh_key.h"

#include "nimbo/account_resources.h"
#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "tfsdk/log.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

Error resourceNimboSSHKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto keys = (*client)->SSHKey->List(callContext(d));
  if (!keys.ok()) return Error::New("Error getting SSH keys: " + keys.error().message());
  for (const nimbokit::SSHKey& key : *keys) {
    if (key.SSHKeyID != d.Id()) continue;
    d.Set("name", key.Name);
    d.Set("ssh_key", key.Key);
    d.Set("date_created", key.DateCreated);
    return {};
  }
  tfsdk::Log("[WARN] Nimbo SSH key (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error resourceNimboSSHKeyCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto key = (*client)->SSHKey->Create(callContext(d), d.GetString("name"), d.GetString("ssh_key"));
  if (!key.ok()) return Error::New("Error creating SSH key: " + key.error().message());
  d.SetId(key->SSHKeyID);
  tfsdk::Log("[INFO] SSH Key ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboSSHKeyRead, "SSH key");
}

Error resourceNimboSSHKeyUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  if (const char* name = emptiedInPlace(d, {"name", "ssh_key"})) {
    return Error::New("Error updating SSH key (" + d.Id() + "): " + cannotEmptyInPlace(name));
  }
  nimbokit::SSHKey key;
  key.SSHKeyID = d.Id();
  key.Key = d.GetString("ssh_key");
  key.Name = d.GetString("name");
  tfsdk::Log("[INFO] Updating SSH Key: " + d.Id());
  if (auto err = (*client)->SSHKey->Update(callContext(d), key)) {
    return Error::New("Error updating SSH key (" + d.Id() + "): " + err.message());
  }
  return resourceNimboSSHKeyRead(d, meta);
}

Error resourceNimboSSHKeyDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting SSH Key: " + d.Id());
  if (auto err = (*client)->SSHKey->Delete(callContext(d), d.Id())) {
    return Error::New("Error destroying SSH key (" + d.Id() + "): " + err.message());
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource resourceNimboSSHKey() {
  tfsdk::schema::Resource r;
  r.Schema = {
      {"name", requiredText()},
      {"ssh_key", requiredText()},
      {"date_created", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The key's name. Changed in place; it cannot be emptied by an update."},
          {"ssh_key",
           "The public key text, as in an OpenSSH `.pub` file. Changed in place; it cannot be "
           "emptied by an update."},
          {"date_created", "Creation time, as the service reports it."},
      });
  r.Create = resourceNimboSSHKeyCreate;
  r.Read = resourceNimboSSHKeyRead;
  r.Update = resourceNimboSSHKeyUpdate;
  r.Delete = resourceNimboSSHKeyDelete;
  r.Importer = true;
  return r;
}

}  // namespace nimbo
