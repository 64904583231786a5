/*
 * Manages an account user, including its password and access rights, through create, read, update
 * and delete callbacks. Small helpers decide what may be sent: one picks between the stored and
 * the write-only password, others tell configured rights from merely recorded ones. Create and
 * update send those values and finish with the read, which finds the user in a listing and puts
 * its rights in a stable order. Errors from the service pass through withoutSecrets, together with
 * the secrets the resource holds, before they are returned.
 */
#include "nimbo/resource_nimbo_user.h"

#include <algorithm>
#include <optional>

#include "nimbo/created_read.h"
#include "nimbo/emptied_in_place.h"
#include "nimbo/resource_support.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

using tfsdk::schema::ConfigError;

// Builds the list of rights for an error message: {"dns", "billing"} gives "dns, billing", and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Null elements are skipped. A null list, or one with any unknown part, comes back empty, so
// callers cannot tell those cases from a list without rights.
std::vector<std::string> stringsOf(const Value& list) {
  std::vector<std::string> out;
  if (list.IsNull() || !list.IsWhollyKnown()) return out;
  for (const Value& e : list.Elements()) {
    if (!e.IsNull()) out.push_back(e.AsString());
  }
  return out;
}

// The message for a configured empty `acl` against a user that holds rights.
std::string cannotEmptyRights(const std::vector<std::string>& held) {
  return "`acl` is empty, but the user holds access rights (" + joined(held) +
         ") and an update that names no rights leaves them as they are. List the rights "
         "the user keeps, leave `acl` out to stop managing them, or replace the user "
         "(terraform apply -replace)";
}

// Whether the configuration manages the rights: `acl` present in it.
bool rightsManaged(const ResourceData& d) {
  const Value& config = d.config();
  return !config.IsNull() && config.IsKnown() && !config.Get("acl").IsNull();
}

// What an update or create sends: the configured rights, or none.
std::vector<std::string> sentRights(const ResourceData& d) {
  // Since `acl` is also computed, the resource data can hold rights that an earlier read recorded.
  // Without the rightsManaged test those could be sent as if they had been configured.
  if (!rightsManaged(d) || !d.GetOk("acl").second) return {};
  return d.GetStringList("acl");
}

// The write-only password, from the configuration (plans and state hold
// null for it); nullopt when it is not configured.
std::optional<std::string> writeOnlyPassword(const ResourceData& d) {
  // Taken from the configuration rather than through GetString, because that is the only place the
  // value exists.
  const Value v = d.GetConfig("password_wo");
  if (v.IsNull() || !v.IsKnown()) return std::nullopt;
  return v.AsString();
}

// Gathers what withoutSecrets needs to know for an error text. An entry may be empty, for instance
// when just one of the two passwords is in use or the API key is not recorded.
std::vector<std::string> secretsOf(const ResourceData& d) {
  return {d.GetString("password"), writeOnlyPassword(d).value_or(""), d.GetString("api_key")};
}

constexpr const char* kOnePassword = "exactly one of `password` and `password_wo` must be set";

// Which of the two a configuration sets, checked where both are known.
std::vector<ConfigError> validateUserConfig(const ResourceData& c) {
  // While either value is unknown no verdict is possible, so validation passes and sentPassword
  // repeats the test when the value is about to be sent.
  if (!c.IsKnown("password") || !c.IsKnown("password_wo")) return {};
  const bool stored = c.HasValue("password"), write_only = c.HasValue("password_wo");
  if (stored && write_only) {
    return {
        {"password_wo", std::string(kOnePassword) +
                            ", not both: `password_wo` keeps the password out of state, `password` "
                            "stores it"}};
  }
  // With neither set there is no single attribute to point at, so the error names none.
  if (!stored && !write_only) return {{"", kOnePassword}};
  return {};
}

// The password a create or update sends: the write-only one when it is
// configured, else the stored one. An error when the configuration sets
// both or neither (possible only when validation could not know).
Result<std::string> sentPassword(const ResourceData& d) {
  const std::optional<std::string> write_only = writeOnlyPassword(d);
  // Asks the configuration, not the resource data: after a switch to `password_wo` the data could
  // still carry an older stored password.
  const bool stored = !d.GetConfig("password").IsNull();
  // Equal flags mean a wrong count: true and true is both, false and false is neither. Past this
  // line exactly one source is left, so the choice below cannot be ambiguous.
  if (write_only.has_value() == stored) return Error::InvalidInput(kOnePassword);
  return write_only ? *write_only : d.GetString("password");
}

// Refreshes name, email, API access and rights. Passwords and `api_key` are deliberately not set
// here, so they keep the values already in the resource data; a new attribute that the listing
// does carry has to be added to the SetAll below.
Error resourceNimboUserRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto users = (*client)->User->List(callContext(d));
  if (!users.ok()) {
    return withoutSecrets(users.error().Prefixed("error getting user: "), secretsOf(d));
  }
  auto user = std::find_if(users->begin(), users->end(),
                           [&](const nimbokit::User& u) { return u.UserID == d.Id(); });
  // A user missing from a successful listing counts as deleted and the read succeeds; a failed
  // listing has already returned above.
  if (user == users->end()) {
    forgetGone(d, "Removing user (" + d.Id() + ") because it is gone");
    return {};
  }
  // The service speaks of API access as text: "yes" becomes true and anything else false. Create
  // and update do the reverse with "yes" and "no".
  if (auto err = d.SetAll({
          {"name", user->Name},
          {"email", user->Email},
          {"api_enabled", user->APIEnabled == "yes"},
      })) {
    return err;
  }
  // The rights held so far serve as the order to follow, so a listing in another order does not
  // show up as a change.
  if (auto err = d.Set("acl", orderRights(user->ACL, d.GetStringList("acl")))) {
    return Error::New("Error setting `acl`: " + tfsdk::ErrorStructText(err));
  }
  return {};
}

Error resourceNimboUserCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // Settled before the request, so a configuration with both passwords or neither creates no user.
  auto password = sentPassword(d);
  if (!password.ok()) return password.error().Prefixed("error creating user: ");
  auto user =
      (*client)->User->Create(callContext(d), d.GetString("email"), d.GetString("name"), *password,
                              d.GetBool("api_enabled") ? "yes" : "no", sentRights(d));
  if (!user.ok()) {
    return withoutSecrets(user.error().Prefixed("error creating user: "), secretsOf(d));
  }
  // The ID comes first, so that the user is already identified if a later step returns an error.
  d.SetId(user->UserID);
  // The reply to the create is the only source of this key, and the read does not set it. It has
  // to be stored here or it is lost.
  if (auto err = d.Set("api_key", user->APIKey)) return err;
  return readAfterCreate(d, meta, resourceNimboUserRead, "user");
}

Error resourceNimboUserUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // What an update cannot do (it leaves empty texts and an empty list of
  // rights out, and the service keeps what it has) is refused here, before
  // any request, rather than at plan time: a plan that replaces the user
  // starts as an update plan too, and must not be refused.
  if (const char* name = emptiedInPlace(d, {"name", "email"})) {
    return Error::InvalidInput("Error updating user " + d.Id() + " : " + cannotEmptyInPlace(name));
  }
  // `stored` is the list before the change and `wanted` the one after it.
  const auto [stored, wanted] = d.GetChange("acl");
  // Refused only when rights are managed and would go from some to none: {"dns"} to {} is an
  // error, while {} to {} passes because there is nothing to take away.
  if (rightsManaged(d) && stringsOf(wanted).empty() && !stringsOf(stored).empty()) {
    return Error::InvalidInput("Error updating user " + d.Id() + " : " +
                               cannotEmptyRights(stringsOf(stored)));
  }
  auto password = sentPassword(d);
  if (!password.ok()) return password.error().Prefixed("Error updating user " + d.Id() + " : ");
  nimbokit::User user;
  user.UserID = d.Id();
  user.Name = d.GetString("name");
  user.Email = d.GetString("email");
  // Sent with each update, even when only the name changed.
  user.Password = *password;
  user.APIEnabled = d.GetBool("api_enabled") ? "yes" : "no";
  // Empty when `acl` is not configured, which leaves the user's rights as they are.
  user.ACL = sentRights(d);
  if (auto err = (*client)->User->Update(callContext(d), user)) {
    return withoutSecrets(err.Prefixed("Error updating user " + d.Id() + " : "), secretsOf(d));
  }
  // Records the outcome as the service lists it, including rights that are not managed here.
  return resourceNimboUserRead(d, meta);
}

Error resourceNimboUserDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting User " + d.Id());
  if (auto err = (*client)->User->Delete(callContext(d), d.Id())) {
    return withoutSecrets(err.Prefixed("Error deleting user " + d.Id() + " : "), secretsOf(d));
  }
  return {};
}

}  // namespace

// Returns the listed rights, first those already known in their known order, then the rest in
// listed order. For listed {billing, dns, support} and known {support, billing, alerts} the result
// is {support, billing, dns}: `alerts` is dropped because the service does not list it.
std::vector<std::string> orderRights(const std::vector<std::string>& listed,
                                     const std::vector<std::string>& known) {
  auto holds = [](const std::vector<std::string>& rights, const std::string& right) {
    return std::find(rights.begin(), rights.end(), right) != rights.end();
  };
  std::vector<std::string> out;
  // Walking `known` keeps its repeats: known {dns, dns} against listed {dns} gives {dns, dns}, so
  // a right configured twice does not differ from state after a read.
  for (const std::string& right : known) {
    if (holds(listed, right)) out.push_back(right);
  }
  // Adds rights granted outside the configuration, so that they become visible in state instead of
  // being hidden.
  for (const std::string& right : listed) {
    if (!holds(known, right)) out.push_back(right);
  }
  return out;
}

// No callback reads `password_wo_version`; its change merely causes an update, and that update
// sends the password. `acl` is optional and computed so that unmanaged rights can be recorded, and
// validateUserConfig covers the choice between the two passwords, which the schema entries alone
// do not express.
Resource resourceNimboUser() {
  return Resource{
      .Schema =
          {
              {"name",
               {.Type = ValueType::kString,
                .Required = true,
                .Description =
                    "The user's name. Changed in place; it cannot be emptied by an update."}},
              {"email",
               {.Type = ValueType::kString,
                .Required = true,
                .Description = "The user's e-mail address. Changed in place; it cannot be "
                               "emptied by an update."}},
              {"password",
               {.Type = ValueType::kString,
                .Optional = true,
                .Sensitive = true,
                .Description =
                    "The user's password, kept in state (use `password_wo` to keep it out). "
                    "Exactly one of `password` and `password_wo` must be set. Never read back "
                    "(after an import the next apply sends it), sent with every update unless "
                    "empty; plans show it as `(sensitive value)`."}},
              {"password_wo",
               {.Type = ValueType::kString,
                .Optional = true,
                .Sensitive = true,
                .WriteOnly = true,
                .Description =
                    "The user's password as a write-only argument (Terraform 1.11 or later): "
                    "sent at creation and with every update, never stored in plans or state. "
                    "Exactly one of `password` and `password_wo` must be set. A new value alone "
                    "is not seen; change `password_wo_version` to send it."}},
              {"password_wo_version",
               {.Type = ValueType::kInt,
                .Optional = true,
                .Description = "Any number; changing it updates the user in place, which sends "
                               "the configured `password_wo` (to rotate the password)."}},
              {"api_enabled",
               {.Type = ValueType::kBool,
                .Optional = true,
                .Description =
                    "Whether the user may use the API; defaults to `false`. Changed in place."}},
              {"acl",
               {.Type = ValueType::kList,
                .Optional = true,
                .Computed = true,
                .Elem = elemOf(ValueType::kString),
                .Description =
                    "The user's access rights (`manage_users`, `subscriptions`, `billing`, "
                    "`support`, `provisioning`, `dns`, `abuse`, `upgrade`, `firewall`, "
                    "`alerts`); a right listed twice is granted once. Unset: not managed, the "
                    "rights the service lists are recorded. Changed in place; an update cannot "
                    "take every right away (replacing the user can)."}},
              {"api_key",
               {.Type = ValueType::kString,
                .Computed = true,
                .Sensitive = true,
                .Description = "The user's own API key, shown by the service only when the user "
                               "is created (an imported user has none); plans show it as "
                               "`(sensitive value)`."}},
          },
      .Create = resourceNimboUserCreate,
      .Read = resourceNimboUserRead,
      .Update = resourceNimboUserUpdate,
      .Delete = resourceNimboUserDelete,
      .Importer = true,
      .ValidateResource = validateUserConfig,
      .Description = "A user of the account, with access rights",
      .IdDescription = "The user's ID (`USERID`).",
  };
}

}  // namespace nimbo
