// What the image resources (nimbo_snapshot, nimbo_iso_private) share: the
// fixed settings of their waits.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

// A wait for `target` through `pending`: an image is awaited as a server's
// install is, with the same fixed values and test clock (server_common.h).
tfsdk::schema::StateChangeConf imageWait(const ResourceData& d, const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh);

}  // namespace nimbo
