/*
 * Looks up one account user and exposes the name, e-mail address, API access and access rights.
 * The Read callback gets the client, has selectOne pick from the listed users and writes the
 * record to the state. Unlike the scalar fields, the access rights are a list, and a failure to
 * store them fails the read.
 */
#include "nimbo/data_source_nimbo_user.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Several matches are reported with their count.
tfsdk::Error dataSourceNimboUserRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  // kCounted chooses the wording for several matches; the leading text is the prefix for errors of
  // the listing.
  auto user = selectOne(
      d,
      [&](const nimbokit::Context&) {
        return (*client)->User->List(nimbokit::Context(d.StopToken()));
      },
      "Error getting users: ", TooMany::kCounted);
  if (!user.ok()) return user.error();
  d.SetId(user->UserID);
  d.Set("name", user->Name);
  d.Set("email", user->Email);
  d.Set("api_enabled", user->APIEnabled);
  // Names the attribute in the error, since the message of Set alone need not tell which one was
  // being stored.
  if (auto err = d.Set("acl", user->ACL)) {
    return tfsdk::Error::New("Error setting `acl`: " + tfsdk::schema::GoStringOf(err));
  }
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboUser() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboUserRead;
  r.Schema = {
      {"filter", dataSourceFiltersSchemaOf<nimbokit::User>()},
      {"name", computedAttribute(ValueType::kString)},
      {"email", computedAttribute(ValueType::kString)},
      {"api_enabled", computedAttribute(ValueType::kString)},
      {"acl", computedList(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "The user's name."},
          {"email", "The user's e-mail address."},
          {"api_enabled", "`yes` when the user may use the API, `no` when not (text)."},
          {"acl", "The user's access rights, in the service's order."},
      });
  return r;
}

}  // namespace nimbo
