// One registration function per API area; each adds that area's paths to the
// route table. Handlers capture what they need (the catalog, the store).
//
// Thread safety: call before serving; the handlers themselves are safe to run
// in parallel.
#pragma once

#include "sim/catalog.h"
#include "sim/router.h"
#include "sim/store.h"

namespace nimbosim {

// Account, key owner, catalog (applications, operating systems, plans,
// regions and availability) and backup paths.
void RegisterCatalogRoutes(Router& router, const Catalog& catalog, Store& store);

}  // namespace nimbosim
