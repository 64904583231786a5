/*
 * Reports who owns the configured API key and what that user may do. The read callback makes a
 * single request with the shared client and fills the attributes that the schema function
 * declares; there is nothing to select, so the schema has no filter.
 */
#include "nimbo/data_source_nimbo_api_key.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

tfsdk::Error dataSourceNimboAPIKeyRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto key = (*client)->API->GetInfo(nimbokit::Context(d.StopToken()));
  if (!key.ok()) {
    return tfsdk::Error::New("Error getting api information: " + key.error().message());
  }
  // The owner's e-mail address doubles as the ID, so the ID changes if that address does.
  d.SetId(key->Email);
  d.Set("name", key->Name);
  d.Set("email", key->Email);
  // The access rights are a list of strings, passed on in the order received, so a reordered reply
  // reads as a changed list.
  d.Set("acl", key->ACL);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboAPIKey() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboAPIKeyRead;
  r.Schema = {
      {"name", computedAttribute(ValueType::kString)},
      {"email", computedAttribute(ValueType::kString)},
      {"acl", computedList(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"name", "Name of the user who owns the API key."},
          {"email", "E-mail address of that user."},
          {"acl", "That user's access rights, in the service's order."},
      });
  return r;
}

}  // namespace nimbo
