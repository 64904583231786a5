/*
 * Reads and checks the fields of a request and builds the replies that go back. Field and Fields
 * pick form or query by the same test on the method, so a handler reads both kinds of request
 * alike. No function here keeps state; each result follows from the arguments alone.
 */
#include "sim/route_helpers.h"

#include <ctime>

namespace nimbosim {
namespace {

const FormFields& Source(const ApiRequest& request) {
  return request.method == "POST" ? request.form : request.query;
}

std::string Dump(const nlohmann::json& value) {
  // The default strict handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Format(int64_t epoch_ms, const char* format) {
  // Whole seconds only: 1999 ms counts as second 1.
  std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

}  // namespace

const std::string* Field(const ApiRequest& request, std::string_view name) {
  return request.method == "POST" ? request.Form(name) : request.Query(name);
}

std::vector<std::string> Fields(const ApiRequest& request, std::string_view name) {
  auto it = Source(request).find(std::string(name));
  if (it == Source(request).end()) return {};
  return it->second;
}

Reply Ok() {
  return Reply::Text(200, "");
}

Reply Refuse(std::string reason) {
  return Reply::Text(400, std::move(reason));
}

Reply InvalidServer() {
  return Reply::Text(400, "Invalid server");
}

Reply KeyedListInOrder(const std::vector<std::pair<std::string, nlohmann::json>>& entries) {
  if (entries.empty()) return Reply{200, "[]", "application/json"};
  // nlohmann::json objects always sort their keys; write the object by hand
  // so that the chosen order reaches the wire.
  std::string body = "{";
  for (const auto& [id, record] : entries) {
    // More than the opening brace means an entry is already there, so a comma must come before the
    // next.
    if (body.size() > 1) body += ',';
    body += Dump(id) + ':' + Dump(record);
  }
  body += '}';
  return Reply{200, std::move(body), "application/json"};
}

Switch ReadSwitch(const ApiRequest& request, std::string_view name, bool absent) {
  const std::string* value = Field(request, name);
  if (value == nullptr) return {absent, true};
  if (*value == "yes") return {true, true};
  if (*value == "no") return {false, true};
  return {false, false};
}

bool IsDecimal(std::string_view text) {
  // Eighteen digits stay below 10^18, so text that passes can go to std::stoll without overflow.
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!alpha || padding > 0) {
      return false;  // padding only at the end
    }
  }
  // "QQ==" passes; "QQ=A" fails in the loop, and "Q===" fails here with three padding signs.
  return padding <= 2;
}

std::string DateTime(int64_t epoch_ms) {
  return Format(epoch_ms, "%Y-%m-%d %H:%M:%S");
}

std::string Date(int64_t epoch_ms) {
  return Format(epoch_ms, "%Y-%m-%d");
}

}  // namespace nimbosim
