// The standard log: one line per call, written to standard error (where the
// host collects it). Lines start with their level in brackets, "[DEBUG] ...",
// and carry no timestamp. Tests may redirect the sink.
//
// Thread safety: Log may be called from any thread; SetLogSink and SetLogFd
// are for start-up and tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tfsdk {

// Writes `line` followed by a newline (unless it already ends in one); bytes
// that are not valid UTF-8 are written as U+FFFD.
void Log(std::string_view line);

// Replaces where the log goes; an empty function restores standard error.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink SetLogSink(LogSink sink);

// Points the default sink at this file descriptor (the serving layer uses it
// to keep logging to the real standard error after redirecting fd 2).
void SetLogFd(int fd);

}  // namespace tfsdk
