#include "nimbokit/user.h"

#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

void AddIfNotEmpty(Values& form, const char* name, const std::string& value) {
  if (!value.empty()) form.Add(name, value);
}

// The reply with the new user's API key masked, for an error that quotes it.
std::string WithoutAPIKey(const std::string& body) {
  json::Json reply = json::Json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("api_key")) return body;
  reply["api_key"] = "****";
  return reply.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// POSTs `form` and returns the reply body as it came (200 only).
tfsdk::Result<std::string> PostForReply(const Client& client, const Context& ctx,
                                        std::string_view path, const Values& form) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "POST", path, &form);
  if (!request) return request.error();
  std::string body = "[]";  // the one 200 reply the pipeline does not hand over
  json::Decoder keep = [&body](std::string_view reply) {
    body = std::string(reply);
    return tfsdk::Error();
  };
  if (auto err = client.DoWithContext(ctx, *request, keep)) return err;
  return body;
}

void AddRights(Values& form, const std::vector<std::string>& acls) {
  for (const std::string& right : acls) form.Add("acls[]", right);
}

}  // namespace

Values UpdateUserForm(const User& user) {
  Values form;
  form.Add("USERID", user.UserID);
  AddIfNotEmpty(form, "email", user.Email);
  AddIfNotEmpty(form, "name", user.Name);
  AddIfNotEmpty(form, "password", user.Password);
  AddIfNotEmpty(form, "api_enabled", user.APIEnabled);
  AddRights(form, user.ACL);
  return form;
}

tfsdk::Result<User> UserServiceHandler::Create(const Context& ctx, const std::string& email,
                                               const std::string& name,
                                               const std::string& password,
                                               const std::string& api_enabled,
                                               const std::vector<std::string>& acls) const {
  Values form;
  form.Add("email", email);
  form.Add("name", name);
  form.Add("password", password);
  AddRights(form, acls);
  AddIfNotEmpty(form, "api_enabled", api_enabled);
  auto body = PostForReply(*client, ctx, "/v1/user/create", form);
  if (!body) return body.error();
  auto id = CreatedID(WithoutAPIKey(*body), "USERID");
  if (!id) return id.error();
  // The ID is taken leniently; the rest decodes as far as it goes.
  json::Json rest = json::Json::parse(*body, nullptr, false);
  User created;
  if (rest.is_object()) {
    rest.erase("USERID");
    if (json::Decode(rest, created)) created = User{};
  }
  created.UserID = std::move(*id);
  created.Name = name;
  created.Email = email;
  created.APIEnabled = api_enabled;
  created.ACL = acls;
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
