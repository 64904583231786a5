// What the image resources (nimbo_snapshot, nimbo_snapshot_from_url,
// nimbo_iso_private) share: the request context of a callback, their
// attribute builder and their wait.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context requestContext(const ResourceData& d);

// An attribute: a required input forcing replacement, an optional one
// forcing replacement, or a computed one.
enum class ImageAttr { kRequiredNew, kOptionalNew, kComputed };
Schema imageAttribute(ValueType type, ImageAttr kind);

// A wait for `target` through `pending`: an image is awaited as a server's
// install is, with the same fixed values and test clock (server_common.h).
tfsdk::schema::StateChangeConf imageWait(const ResourceData& d, const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh);

}  // namespace nimbo
