/*
 * Turns a level, a message and extra fields into one line of JSON and hands it to the standard
 * log.
 */
#include "tfsdk/serve/hclog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tfsdk/log.h"

namespace tfsdk::serve {
namespace {

std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  // Splits the microseconds: 1700000000000042 gives 1700000000 whole seconds and, padded to six
  // digits, the fraction .000042.
  std::time_t seconds = static_cast<std::time_t>(micros.count() / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros.count() % 1000000));
  return buf;
}

}  // namespace

std::string HclogLine(std::string_view level, std::string_view message, const LogFields& fields) {
  nlohmann::ordered_json line;
  line["@level"] = std::string(level);
  line["@message"] = std::string(message);
  line["@module"] = "plugin";
  line["@timestamp"] = Timestamp();
  // Extra fields are assigned after the fixed ones, so a key such as "@level" replaces the value
  // set above, and of two equal keys the last wins.
  for (const auto& [key, value] : fields) line[key] = value;
  // Replace invalid UTF-8 instead of throwing: log text may come from anywhere.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Hclog(std::string_view level, std::string_view message, const LogFields& fields) {
  Log(HclogLine(level, message, fields));
}

}  // namespace tfsdk::serve
