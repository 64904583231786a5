// What every resource and data source of this provider is written with: the
// framework's names, the callback's API client and request context, and
// the error helpers. One way to write a callback:
//
//   Error resourceNimboSSHKeyRead(ResourceData& d, const Meta& meta) {
//     auto client = apiClient(meta);
//     if (!client.ok()) return client.error();
//     auto keys = (*client)->SSHKey->List(callContext(d));
//     if (!keys.ok()) return keys.error().Prefixed("Error getting SSH keys: ");
//     ...
//     return d.SetAll({{"name", key.Name}, {"ssh_key", key.Key}});
//   }
//
// and one way to declare a type: a Resource with designated initializers,
// each attribute's description beside it, flags by name:
//
//   return Resource{
//       .Schema = {{"name", {.Type = ValueType::kString, .Required = true,
//                            .Description = "The key's name."}}},
//       .Create = ..., .Read = ..., .Importer = true,
//       .Description = "An SSH public key that servers can be installed with",
//   };
//
// Thread safety: pure functions; the API client is shared and safe to use
// from every callback at once.
#pragma once

#include <string>
#include <string_view>

#include "nimbokit/context.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/result.h"
#include "tfsdk/schema/meta.h"
#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace nimbo {

using tfsdk::Error;
using tfsdk::ErrorKind;
using tfsdk::Result;
using tfsdk::schema::Meta;
using tfsdk::schema::Resource;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::SchemaMap;
using tfsdk::schema::Value;
using tfsdk::schema::ValueType;

// The API client inside the provider's shared value, or an error when the
// provider has not been configured.
Result<const nimbokit::Client*> apiClient(const Meta& meta);

// The request context of a callback: requests stop waiting for their pause
// when the host stops.
inline nimbokit::Context callContext(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

// The element of a list, set or map of the given primitive kind.
tfsdk::schema::Elem elemOf(ValueType type);

// Drops the object from state (it is gone at the service) and logs
// "[WARN] <why>".
void forgetGone(ResourceData& d, std::string_view why);

}  // namespace nimbo
