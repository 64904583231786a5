/*
 * Parses injected faults from JSON and keeps the pending ones in a list guarded by a mutex.
 * ParseFaults hands each object to ParseOne, which checks single members and then the combinations
 * that make sense. Faults::Add appends the results, Take uses them up request by request, and
 * Pending writes them back with ToJson, using keys that ParseOne accepts.
 */
#include "sim/faults.h"

#include <algorithm>
#include <cctype>

#include "tfsdk/utf8.h"

namespace nimbosim {
namespace {

using nlohmann::json;

constexpr int kMaxDelayMs = 60000;

// The shared prefix marks every parse error as coming from a fault description.
tfsdk::Error Bad(const std::string& what) {
  return tfsdk::Error::New("invalid fault: " + what);
}

// Bytes written as hexadecimal digit pairs ("ff00"); nothing on a bad digit.
std::optional<std::string> FromHex(std::string_view hex) {
  // An odd length would leave the last digit without a partner, and the loop would read past the
  // end.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "5b" gives 5 * 16 + 11 = 91, the byte for "[".
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: where char is signed, 0xff would be negative and the shift would
  // index before the digit table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// An integer member in [lo, hi], or `fallback` when the member is absent.
tfsdk::Result<int> IntMember(const json& object, const char* key, int lo, int hi, int fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number_integer()) return Bad(std::string(key) + " must be an integer");
  // Reading into a wide type first lets the range check see the real value; 5000000000 is refused
  // instead of being cut down to an int.
  const auto value = it->get<long long>();
  if (value < lo || value > hi) {
    return Bad(std::string(key) + " must be between " + std::to_string(lo) + " and " +
               std::to_string(hi));
  }
  return static_cast<int>(value);
}

// A missing member and an empty string look the same to the caller.
tfsdk::Result<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) return Bad(std::string(key) + " must be a string");
  return it->get<std::string>();
}

tfsdk::Result<Fault> ParseOne(const json& object) {
  if (!object.is_object()) return Bad("each fault must be a JSON object");
  static const char* const kKeys[] = {"path", "method",   "count",  "status",
                                      "body", "body_hex", "action", "delay_ms"};
  // Refusing unknown keys turns a misspelling such as "delay" into an error instead of a fault
  // that silently lacks its delay.
  for (const auto& [key, value] : object.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      return Bad("unknown key \"" + key + "\"");
    }
  }
  Fault fault;
  auto path = StringMember(object, "path");
  if (!path) return path.error();
  if (path->empty() || path->front() != '/') return Bad("path must start with \"/\"");
  fault.path = *path;

  auto method = StringMember(object, "method");
  if (!method) return method.error();
  fault.method = *method;
  // Take compares methods exactly, so "get" has to be stored as "GET". The cast is needed because
  // toupper is undefined for negative char values.
  for (char& c : fault.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto count = IntMember(object, "count", 1, 1000000, 1);
  if (!count) return count.error();
  fault.count = *count;

  // The test for presence keeps "no status" apart from any number; the fallback 0 is never used.
  if (object.contains("status")) {
    auto status = IntMember(object, "status", 100, 599, 0);
    if (!status) return status.error();
    fault.status = *status;
  }
  auto body = StringMember(object, "body");
  if (!body) return body.error();
  // A body that JSON text cannot carry (bytes that are not UTF-8) comes as hex.
  auto body_hex = StringMember(object, "body_hex");
  if (!body_hex) return body_hex.error();
  // Decoded bytes replace the empty body, so the status check that follows covers both spellings.
  if (!body_hex->empty()) {
    if (!body->empty()) return Bad("give body or body_hex, not both");
    std::optional<std::string> bytes = FromHex(*body_hex);
    if (!bytes) return Bad("body_hex must be pairs of hexadecimal digits");
    *body = std::move(*bytes);
  }
  if (!body->empty() && !fault.status) return Bad("body needs a status");
  fault.body = *body;

  auto action = StringMember(object, "action");
  if (!action) return action.error();
  if (!action->empty() && *action != "close") return Bad("action must be \"close\"");
  fault.close = *action == "close";
  if (fault.close && fault.status) return Bad("status and action \"close\" exclude each other");

  auto delay = IntMember(object, "delay_ms", 0, kMaxDelayMs, 0);
  if (!delay) return delay.error();
  fault.delay_ms = *delay;

  // Count, path and method alone would match requests without changing anything. A delay may stand
  // alone or go with either a status or "close".
  if (!fault.status && !fault.close && fault.delay_ms == 0) {
    return Bad("give a status, action \"close\" or delay_ms");
  }
  return fault;
}

json ToJson(const Fault& fault) {
  json out = {{"path", fault.path}, {"count", fault.count}, {"delay_ms", fault.delay_ms}};
  if (!fault.method.empty()) out["method"] = fault.method;
  if (fault.status) {
    out["status"] = *fault.status;
    // nlohmann's dump throws on strings that are not valid UTF-8, so such a body is shown as hex.
    if (tfsdk::IsValidUTF8(fault.body)) {
      out["body"] = fault.body;
    } else {
      out["body_hex"] = ToHex(fault.body);
    }
  }
  if (fault.close) out["action"] = "close";
  return out;
}

}  // namespace

// An array is all or nothing: the first bad element discards the faults already read. An empty
// array is accepted and gives an empty list.
tfsdk::Result<std::vector<Fault>> ParseFaults(std::string_view json_text) {
  json parsed = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Bad("body is not valid JSON");
  std::vector<Fault> faults;
  if (parsed.is_array()) {
    for (const json& item : parsed) {
      auto fault = ParseOne(item);
      if (!fault) return fault.error();
      faults.push_back(std::move(*fault));
    }
  } else {
    auto fault = ParseOne(parsed);
    if (!fault) return fault.error();
    faults.push_back(std::move(*fault));
  }
  return faults;
}

void Faults::Add(std::vector<Fault> faults) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& fault : faults) faults_.push_back(std::move(fault));
}

std::optional<Fault> Faults::Take(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults for the same path are used in the order they were added, the first until its count
    // runs out.
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    // The copy is taken before the count drops and before erase destroys the element. With a count
    // of 2, the first call returns 2 and leaves 1; the second returns 1 and removes the fault.
    Fault taken = *it;
    if (--it->count == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

json Faults::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  json out = json::array();
  for (const auto& fault : faults_) out.push_back(ToJson(fault));
  return out;
}

void Faults::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

}  // namespace nimbosim
