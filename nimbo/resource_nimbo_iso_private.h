// The `nimbo_iso_private` resource: a private ISO image that the service
// fetches from a URL. Its ID is the service's integer ISOID in decimal.
//
// Create asks for the image, keeps its ID in state at once and waits until
// the service reports it "complete" (the waits of nimbo_server). A look
// that does not find the image in the listing counts as not found: 60 in a
// row are tolerated, the 61st fails the wait. Stop ends the wait with an
// "interrupted" error and the ID kept. `url` forces replacement (there is
// no update) and is adopted from the configuration after an import.
//
// Thread safety: every callback may run in parallel with any other; each
// works on its own ResourceData and only reads the shared API client.
#pragma once

#include "nimbo/resource_support.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

Resource resourceNimboIsoPrivate();

// The refresh the create's wait calls: the listed image (a nimbokit::ISO)
// whose ISOID in decimal is the resource ID, and its status; no object
// when the listing does not hold it.
tfsdk::schema::StateRefreshFunc newIsoStateRefresh(ResourceData& d, const Meta& meta);

}  // namespace nimbo
