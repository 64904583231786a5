// The provider definition: configuration schema, the tables of data-source
// and resource types, and the configure callback.
#pragma once

#include "tfsdk/result.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"

namespace nimbo {

tfsdk::schema::Provider Provider();

// Reads api_key and rate_limit and builds the shared provider Client.
tfsdk::Result<tfsdk::schema::Meta> providerConfigure(tfsdk::schema::ResourceData& d);

}  // namespace nimbo
