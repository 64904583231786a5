// What the image resources (nimbo_snapshot, nimbo_iso_private) share: the
// fixed settings of their waits.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

// A wait for "complete" through "pending" with the fixed numbers of every
// wait of this provider (60 minutes, 10 s first, 3 s at least between
// looks, 60 looks in a row that find nothing), stopped by the host's Stop
// and on the test clock of nimbo_server (NIMBO_TEST_WAIT_SPEEDUP).
tfsdk::schema::StateChangeConf imageWait(const tfsdk::schema::ResourceData& d,
                                         const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh);

}  // namespace nimbo
