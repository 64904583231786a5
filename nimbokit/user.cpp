/*
 * Turns each user operation into a path and, except for the listing, a set of form fields, then
 * passes them with the handler's Client to the shared request helpers. Create and Update add
 * rights through one helper, so both send them alike. Each operation dereferences the client
 * pointer, which must therefore be non-null and outlive the handler's calls.
 */
#include "nimbokit/user.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

void AddIfNotEmpty(Values& form, const char* name, const std::string& value) {
  if (!value.empty()) form.Add(name, value);
}

// Add appends rather than replaces, so {"a", "b"} encodes as "acls%5B%5D=a&acls%5B%5D=b".
void AddRights(Values& form, const std::vector<std::string>& acls) {
  for (const std::string& right : acls) form.Add("acls[]", right);
}

}  // namespace

Values UpdateUserForm(const User& user) {
  Values form;
  form.Add("USERID", user.UserID);
  // An empty member means "not sent", so an update cannot blank one of these four fields.
  AddIfNotEmpty(form, "email", user.Email);
  AddIfNotEmpty(form, "name", user.Name);
  AddIfNotEmpty(form, "password", user.Password);
  AddIfNotEmpty(form, "api_enabled", user.APIEnabled);
  AddRights(form, user.ACL);
  return form;
}

tfsdk::Result<User> UserServiceHandler::Create(const Context& ctx, const std::string& email,
                                               const std::string& name, const std::string& password,
                                               const std::string& api_enabled,
                                               const std::vector<std::string>& acls) const {
  Values form;
  form.Add("email", email);
  form.Add("name", name);
  form.Add("password", password);
  AddRights(form, acls);
  AddIfNotEmpty(form, "api_enabled", api_enabled);
  auto created = CreateRecord(*client, ctx, "/v1/user/create", form, "USERID", &User::UserID);
  if (!created) return created.error();
  // Reached only with a decoded user; the arguments then overwrite whatever these members held,
  // while Password is not copied over.
  created->Name = name;
  created->Email = email;
  created->APIEnabled = api_enabled;
  created->ACL = acls;
  return created;
}

tfsdk::Error UserServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  Values form;
  form.Add("USERID", id);
  return ops::Change(*client, ctx, "/v1/user/delete", form);
}

tfsdk::Result<std::vector<User>> UserServiceHandler::List(const Context& ctx) const {
  return ops::Get<std::vector<User>>(*client, ctx, "/v1/user/list");
}

tfsdk::Error UserServiceHandler::Update(const Context& ctx, const User& user) const {
  return ops::Change(*client, ctx, "/v1/user/update", UpdateUserForm(user));
}

}  // namespace nimbokit
