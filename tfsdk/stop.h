// Stopping long work when the host asks for it.
//
// The host sends Stop on an interrupt (Ctrl-C) and then waits for running
// operations; every wait and pause of the provider takes a std::stop_token
// from the framework so that it ends promptly instead.
//
// Thread safety: std::stop_token may be shared and read from any thread;
// SleepUnlessStopped blocks only the calling thread.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "tfsdk/result.h"

namespace tfsdk {

// Sleeps for `d`, or until a stop is requested through `stop`, whichever
// comes first. Returns true when the whole time passed, false when stopped
// (also when the stop was requested before the call).
bool SleepUnlessStopped(std::chrono::nanoseconds d, const std::stop_token& stop);

// The error of work cut short by a stop request: "interrupted: <what> was
// stopped because the host asked the provider to stop".
Error Interrupted(const std::string& what);

}  // namespace tfsdk
