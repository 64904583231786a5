// The serving layer's own log lines, as JSON objects the host parses from the
// plug-in's standard error: "@level", "@message", "@module", "@timestamp"
// (Go layout 2006-01-02T15:04:05.000000Z07:00) and any extra string fields.
// Lines go through the standard log (tfsdk/log.h).
//
// Thread safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tfsdk::serve {

using LogFields = std::vector<std::pair<std::string, std::string>>;

// One JSON line (no newline) at `level` ("trace", "debug", "info", "warn", "error").
std::string HclogLine(std::string_view level, std::string_view message,
                      const LogFields& fields = {});

// Writes HclogLine(...) to the standard log.
void Hclog(std::string_view level, std::string_view message, const LogFields& fields = {});

}  // namespace tfsdk::serve
