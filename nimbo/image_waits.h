// What the image resources (nimbo_snapshot, nimbo_snapshot_from_url,
// nimbo_iso_private) share: the request context of a callback, their
// attribute builder and the fixed settings of their waits.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context requestContext(const tfsdk::schema::ResourceData& d);

// An attribute: a required input forcing replacement, an optional one
// forcing replacement, or a computed one.
enum class ImageAttr { kRequiredNew, kOptionalNew, kComputed };
tfsdk::schema::Schema imageAttribute(tfsdk::schema::ValueType type, ImageAttr kind);

// A wait for "complete" through "pending" with the fixed numbers of every
// wait of this provider (60 minutes, 10 s first, 3 s at least between
// looks, 60 looks in a row that find nothing), stopped by the host's Stop
// and on the test clock of nimbo_server (NIMBO_TEST_WAIT_SPEEDUP).
tfsdk::schema::StateChangeConf imageWait(const tfsdk::schema::ResourceData& d,
                                         const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh);

}  // namespace nimbo
