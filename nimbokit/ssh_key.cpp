#include "nimbokit/ssh_key.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

void AddIfNotEmpty(Values& form, const char* name, const std::string& value) {
  if (!value.empty()) form.Add(name, value);
}

}  // namespace

tfsdk::Result<SSHKey> SSHKeyServiceHandler::Create(const Context& ctx, const std::string& name,
                                                   const std::string& key) const {
  Values form;
  form.Add("name", name);
  form.Add("ssh_key", key);
  auto created =
      CreateRecord(*client, ctx, "/v1/sshkey/create", form, "SSHKEYID", &SSHKey::SSHKeyID);
  if (!created) return created.error();
  // Set only after the error check, since a failed result holds no record to write to.
  created->Name = name;
  created->Key = key;
  return created;
}

tfsdk::Error SSHKeyServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  Values form;
  form.Add("SSHKEYID", id);
  return ops::Change(*client, ctx, "/v1/sshkey/destroy", form);
}

tfsdk::Result<std::vector<SSHKey>> SSHKeyServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<SSHKey>(*client, ctx, "/v1/sshkey/list");
}

tfsdk::Result<std::vector<SSHKey>> SSHKeyServiceHandler::ListKept(
    const Context& ctx, const std::function<bool(const SSHKey&)>& keep) const {
  return ops::GetKeyedListKept<SSHKey>(*client, ctx, "/v1/sshkey/list", keep);
}

// An empty field means "leave as is": ID "3", Name "ops" and an empty Key send just SSHKEYID and
// name. An update therefore cannot blank a field, and DateCreated is ignored.
tfsdk::Error SSHKeyServiceHandler::Update(const Context& ctx, const SSHKey& key) const {
  Values form;
  form.Add("SSHKEYID", key.SSHKeyID);
  AddIfNotEmpty(form, "name", key.Name);
  AddIfNotEmpty(form, "ssh_key", key.Key);
  return ops::Change(*client, ctx, "/v1/sshkey/update", form);
}

}  // namespace nimbokit
