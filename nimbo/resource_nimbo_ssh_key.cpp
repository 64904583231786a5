/*
 * Manages one SSH key through create, read, update and delete callbacks built around a listing of
 * all keys. Create and update both end in the read, so state is filled from what the service lists
 * rather than from what was sent. The resource ID ties the callbacks together: create sets it, the
 * others look up or address the key by it, and the read clears it when the key is gone.
 */
#include "nimbo/resource_nimbo_ssh_key.h"

#include "nimbo/created_read.h"
#include "nimbo/emptied_in_place.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

Error resourceNimboSSHKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // A failed listing returns with the ID untouched, so an outage is not mistaken for a deleted
  // key.
  auto keys = (*client)->SSHKey->List(callContext(d));
  if (!keys.ok()) return keys.error().Prefixed("Error getting SSH keys: ");
  for (const nimbokit::SSHKey& key : *keys) {
    if (key.SSHKeyID != d.Id()) continue;
    // The first match ends the scan, and an error from storing the values becomes the result of
    // the read.
    return d.SetAll({
        {"name", key.Name},
        {"ssh_key", key.Key},
        {"date_created", key.DateCreated},
    });
  }
  // Reached only after a successful listing without a match. Clearing the ID and returning success
  // reports the key as gone instead of failing the refresh.
  tfsdk::Log("[WARN] Nimbo SSH key (" + d.Id() + ") not found");
  d.SetId("");
  return {};
}

Error resourceNimboSSHKeyCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto key = (*client)->SSHKey->Create(callContext(d), d.GetString("name"), d.GetString("ssh_key"));
  if (!key.ok()) return key.error().Prefixed("Error creating SSH key: ");
  // Set before the read below, which compares listed keys with d.Id().
  d.SetId(key->SSHKeyID);
  tfsdk::Log("[INFO] SSH Key ID: " + d.Id());
  return readAfterCreate(d, meta, resourceNimboSSHKeyRead, "SSH key");
}

Error resourceNimboSSHKeyUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Checked before the request, so a refused update changes nothing at the service.
  if (const char* name = emptiedInPlace(d, {"name", "ssh_key"})) {
    return Error::InvalidInput("Error updating SSH key (" + d.Id() + "): " +
                               cannotEmptyInPlace(name));
  }
  // Both texts are sent even when only one of them changed.
  nimbokit::SSHKey key;
  key.SSHKeyID = d.Id();
  key.Key = d.GetString("ssh_key");
  key.Name = d.GetString("name");
  tfsdk::Log("[INFO] Updating SSH Key: " + d.Id());
  if (auto err = (*client)->SSHKey->Update(callContext(d), key)) {
    return err.Prefixed("Error updating SSH key (" + d.Id() + "): ");
  }
  return resourceNimboSSHKeyRead(d, meta);
}

Error resourceNimboSSHKeyDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting SSH Key: " + d.Id());
  if (auto err = (*client)->SSHKey->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying SSH key (" + d.Id() + "): ");
  }
  return {};
}

}  // namespace

Resource resourceNimboSSHKey() {
  return Resource{
      .Schema =
          {
              {"name",
               {.Type = ValueType::kString,
                .Required = true,
                .Description =
                    "The key's name. Changed in place; it cannot be emptied by an update."}},
              {"ssh_key",
               {.Type = ValueType::kString,
                .Required = true,
                .Description = "The public key text, as in an OpenSSH `.pub` file. Changed in "
                               "place; it cannot be emptied by an update."}},
              {"date_created",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Creation time, as the service reports it."}},
          },
      .Create = resourceNimboSSHKeyCreate,
      .Read = resourceNimboSSHKeyRead,
      .Update = resourceNimboSSHKeyUpdate,
      .Delete = resourceNimboSSHKeyDelete,
      .Importer = true,
      .Description = "An SSH public key that servers can be installed with",
      .IdDescription = "The key's ID (`SSHKEYID`).",
  };
}

}  // namespace nimbo
