// The provider definition: its configuration schema, the tables of
// resource and data-source types, and the function that turns the
// configuration into the shared value (Meta) every callback receives.
//
// NewProviderServer wraps a definition into the ProviderServer that
// tfsdk/serve serves to the host. Thread safety: the returned server's
// methods may all be called concurrently; ConfigureFunc is called once per
// Configure call and its result is kept for later callbacks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

// Receives the provider configuration (defaults applied) as a ResourceData:
// Get/GetOk/GetString... read the configured values.
using ConfigureFunc = std::function<Result<Meta>(ResourceData& d)>;

struct Provider {
  SchemaMap Schema;
  std::map<std::string, Resource> ResourcesMap;
  std::map<std::string, Resource> DataSourcesMap;
  tfsdk::schema::ConfigureFunc ConfigureFunc;  // optional: no shared value
};

std::shared_ptr<ProviderServer> NewProviderServer(Provider provider);

}  // namespace tfsdk::schema
