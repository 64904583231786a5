/*
 * Looks up request fields and builds replies for route handlers. Lookups return pointers into the
 * request itself, so they stay valid only while it lives and its fields are unchanged; nullptr
 * means absent, which differs from a present empty value.
 */
#include "sim/api.h"

#include <cctype>

namespace nimbosim {
namespace {

const std::string* First(const FormFields& fields, std::string_view name) {
  auto it = fields.find(std::string(name));
  if (it == fields.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const std::string* ApiRequest::Query(std::string_view name) const {
  return First(query, name);
}

const std::string* ApiRequest::Form(std::string_view name) const {
  return First(form, name);
}

const std::string* ApiRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Headers are scanned in arrival order, so the earliest match wins over later duplicates.
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

Reply Reply::Json(const nlohmann::json& value) {
  // Logged requests may carry bytes that are not UTF-8; replace them rather
  // than fail the whole reply.
  return Reply{200, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
               "application/json"};
}

Reply Reply::KeyedList(const nlohmann::json& object) {
  // Json would write an empty object as "{}", so the empty case is answered before it.
  if (object.empty()) return Reply{200, "[]", "application/json"};
  return Json(object);
}

Reply Reply::Text(int status, std::string body) {
  return Reply{status, std::move(body), "text/plain"};
}

}  // namespace nimbosim
