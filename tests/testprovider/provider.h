// The test provider "tftest": a definition built on the framework alone,
// covering every attribute kind and flag, partial state, a failing create,
// the state waiter and a filtered data source.
#pragma once

#include <memory>

#include "store.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"

namespace tftest {

tfsdk::schema::Provider Provider();

tfsdk::schema::Resource ResourceThing();
tfsdk::schema::Resource ResourceVolume();
tfsdk::schema::Resource ResourceFlaky();
tfsdk::schema::Resource ResourceWaiter();
tfsdk::schema::Resource DataSourceLookup();

inline Store& StoreOf(const tfsdk::schema::Meta& meta) {
  // The provider's configure always makes a Store.
  return **meta.As<Store>();
}

}  // namespace tftest
