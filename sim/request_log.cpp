#include "sim/request_log.h"

namespace nimbosim {
namespace {

bool IsCredentialHeader(std::string_view name) {
  return EqualsIgnoreCase(name, "Api-Key") || EqualsIgnoreCase(name, "Authorization") ||
         EqualsIgnoreCase(name, "Cookie");
}

// A user's password is as secret as the key: the log shows that one was
// sent, not what it was.
nlohmann::json FieldsToJson(const FormFields& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, values] : fields) {
    out[name] = values;
    if (name == "password") {
      for (auto& value : out[name]) value = kMaskedValue;
    }
  }
  return out;
}

nlohmann::json HeadersToJson(const ApiRequest& request) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    const std::string shown = IsCredentialHeader(name) ? kMaskedValue : value;
    // A header sent twice is shown once, its values joined as HTTP allows.
    if (out.contains(name)) {
      out[name] = out[name].get<std::string>() + ", " + shown;
    } else {
      out[name] = shown;
    }
  }
  return out;
}

}  // namespace

void RequestLog::Record(const ApiRequest& request) {
  nlohmann::json entry = {
      {"method", request.method},
      {"path", request.path},
      {"query", FieldsToJson(request.query)},
      {"headers", HeadersToJson(request)},
      {"form", FieldsToJson(request.form)},
  };
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_front();
}

nlohmann::json RequestLog::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : entries_) out.push_back(entry);
  return out;
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

}  // namespace nimbosim
