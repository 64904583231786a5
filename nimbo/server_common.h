// What the server and bare-metal types do alike: the attributes they
// declare the same way, the fixed wait of their installs (the image
// resources wait the same way, see image_waits.h), the update rule for
// "asked to change" and the recording of IPv6 networks.
//
// Every wait of this provider uses fixed values: a time-out of 60 minutes,
// 10 s before the first look, at least 3 s between looks, and up to 60
// looks in a row that find nothing. For tests only, the environment
// variable NIMBO_TEST_WAIT_SPEEDUP=N (a whole number from 2 to 1000000)
// runs the waiter's clock N times faster: the same fixed values and
// messages, passed in 1/N of the time. Nothing else reads it, and an unset,
// empty or malformed value means the real clock.
//
// Thread safety: pure functions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nimbo/resource_support.h"
#include "nimbokit/server.h"
#include "tfsdk/schema/waiter.h"

namespace nimbo {

// The attributes the server and bare-metal resources declare alike (all
// computed): `os`, `main_ip`, `netmask_v4`, `gateway_v4`, `v6_networks`.
SchemaMap serverReportedAttributes();

// The attributes the server and bare-metal data sources declare alike (all
// computed).
SchemaMap serverLookupAttributes();

// A wait for `target` through `pending` with the fixed values, stopped by
// the host's Stop, on the test clock when one is asked for.
tfsdk::schema::StateChangeConf serverWait(const ResourceData& d, const std::string& target,
                                          const std::vector<std::string>& pending,
                                          tfsdk::schema::StateRefreshFunc refresh);

// The waiter's clock: null (the real clock) unless NIMBO_TEST_WAIT_SPEEDUP
// asks for a faster one.
std::shared_ptr<tfsdk::schema::WaitClock> serverWaitClock();

// Whether `key` holds a value other than its kind's zero value.
bool isSet(const ResourceData& d, const std::string& key);

// Whether an update is asked to change `key`. An attribute that an earlier
// step may alter is planned unknown, which reads as the zero value: that is
// no request to clear it, so only a known planned value that differs from
// the stored one counts.
bool askedToChange(const ResourceData& d, const std::string& key);

// Records `networks` as `v6_networks`, one map each with the keys
// `v6_network`, `v6_main_ip` and `v6_network_size`.
Error setV6Networks(ResourceData& d, const std::vector<nimbokit::V6Network>& networks);

}  // namespace nimbo
