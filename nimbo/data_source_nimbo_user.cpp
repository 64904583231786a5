/*
 * Selects one user of the account by filter and exposes the name, e-mail address, API flag and
 * access rights. The read writes the scalar attributes as one group whose result is dropped, then
 * the access list by itself with its result checked.
 */
#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"
#include "tfsdk/quote.h"

namespace nimbo {
namespace {

// Several matches are reported with their count.
Error dataSourceNimboUserRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto user = selectOne(
      d, [&](const nimbokit::Context& context) { return (*client)->User->List(context); },
      "Error getting users: ", TooMany::kCounted);
  if (!user.ok()) return user.error();
  d.SetId(user->UserID);
  // A lookup is not failed by a single attribute the host refuses; the
  // access list says so.
  (void)d.SetAll({
      {"name", user->Name},
      {"email", user->Email},
      {"api_enabled", user->APIEnabled},
  });
  // A refused `name` passes unnoticed, but a refused `acl` fails the read with a message starting
  // "Error setting `acl`: ". The ID and the other attributes have been written by then.
  if (auto err = d.Set("acl", user->ACL)) {
    return Error::New("Error setting `acl`: " + tfsdk::ErrorStructText(err));
  }
  return {};
}

}  // namespace

Resource dataSourceNimboUser() {
  // `acl` is the one list here and needs an Elem to give its element type; `api_enabled` stays
  // text, so it is compared with `yes` and not with true.
  return Resource{
      .Schema =
          {
              {"filter", dataSourceFiltersSchemaOf<nimbokit::User>()},
              {"name",
               {.Type = ValueType::kString, .Computed = true, .Description = "The user's name."}},
              {"email",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The user's e-mail address."}},
              {"api_enabled",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "`yes` when the user may use the API, `no` when not (text)."}},
              {"acl",
               {.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(ValueType::kString),
                .Description = "The user's access rights, in the service's order."}},
          },
      .Read = dataSourceNimboUserRead,
      .Description = "One user of the account, selected by filter",
      .IdDescription = "The user's ID (`USERID`).",
  };
}

}  // namespace nimbo
