#include "nimbokit/json_decode.h"

#include <charconv>
#include <exception>

#include "nimbokit/json_repair.h"

namespace nimbokit::json {
namespace {

// Deeper nesting than any reply of the service needs; the limit keeps
// hostile bodies from exhausting the stack of whoever walks the result.
constexpr int kMaxDepth = 2000;

struct TooDeep {};

// The library's messages start with "[json.exception.<kind>.<id>] ".
std::string CleanMessage(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string Describe(const Json& value) {
  if (value.is_number()) return "number " + value.dump();
  return KindName(value);
}

}  // namespace

tfsdk::Result<Json> Parse(std::string_view text) {
  try {
    Json::parser_callback_t limit_depth = [](int depth, nlohmann::json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    };
    if (NeedsNoRepair(text)) return Json::parse(text.begin(), text.end(), limit_depth);
    const std::string repaired = RepairText(text);
    return Json::parse(repaired.begin(), repaired.end(), limit_depth);
  } catch (const TooDeep&) {
    return tfsdk::Error::New("invalid JSON: nested too deeply");
  } catch (const std::exception& e) {
    return tfsdk::Error::New("invalid JSON: " + CleanMessage(e.what()));
  }
}

tfsdk::Result<Json> ParseMembers(std::string_view text, Container container,
                                 const MemberSink& each) {
  tfsdk::Error failed;
  std::string key;
  bool wanted_top = false;  // the top-level value is the wanted container
  try {
    Json::parser_callback_t take = [&](int depth, nlohmann::json::parse_event_t event,
                                       Json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      if (depth > kMaxDepth) throw TooDeep{};
      if (depth == 0 && (event == Event::object_start || event == Event::array_start)) {
        wanted_top = (event == Event::object_start) == (container == Container::kObject);
      }
      if (depth != 1 || !wanted_top) return true;
      if (event == Event::key) {
        key = parsed.get<std::string>();
        return true;
      }
      if (event != Event::object_end && event != Event::array_end && event != Event::value) {
        return true;
      }
      // A whole member of the top-level container: hand it over, keep nothing.
      if (!failed) failed = each(key, parsed);
      return false;
    };
    Json top;
    if (NeedsNoRepair(text)) {
      top = Json::parse(text.begin(), text.end(), take);
    } else {
      const std::string repaired = RepairText(text);
      top = Json::parse(repaired.begin(), repaired.end(), take);
    }
    if (failed) return failed;
    return top;
  } catch (const TooDeep&) {
    return tfsdk::Error::New("invalid JSON: nested too deeply");
  } catch (const std::exception& e) {
    return tfsdk::Error::New("invalid JSON: " + CleanMessage(e.what()));
  }
}

std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

tfsdk::Error KindError(const Json& value, std::string_view want, std::string_view where) {
  std::string message = "json: cannot decode " + Describe(value) + " into " + std::string(want);
  if (!where.empty()) message += " (key \"" + std::string(where) + "\")";
  return tfsdk::Error::New(std::move(message));
}

double NumberValue(const Json& number) {
  // The reader keeps "-0" as a signed integer zero (non-negative integer
  // literals are unsigned), so its sign survives only in the type.
  if (number.type() == Json::value_t::number_integer && number.get<int64_t>() == 0) return -0.0;
  return number.get<double>();
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

tfsdk::Error DecodeString(const Json& value, std::string& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_string()) return KindError(value, "a string", where);
  out = value.get_ref<const std::string&>();
  return {};
}

tfsdk::Error DecodeBool(const Json& value, bool& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return KindError(value, "a boolean", where);
  out = value.get<bool>();
  return {};
}

tfsdk::Error DecodeInt(const Json& value, int64_t& out, std::string_view where) {
  if (value.is_null()) return {};
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return KindError(value, "a 64-bit integer", where);
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  return KindError(value, "an integer", where);
}

tfsdk::Error DecodeFloat(const Json& value, double& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_number()) return KindError(value, "a number", where);
  out = NumberValue(value);
  return {};
}

tfsdk::Error DecodeIntInString(const Json& value, int64_t& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_string()) return KindError(value, "an integer in a string", where);
  const std::string& text = value.get_ref<const std::string&>();
  int64_t parsed = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const bool starts_well = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
  auto [end, ec] = std::from_chars(first, last, parsed, 10);
  if (!starts_well || ec != std::errc() || end != last) {
    std::string message = "json: cannot decode the string \"" + text + "\" into an integer";
    if (!where.empty()) message += " (key \"" + std::string(where) + "\")";
    return tfsdk::Error::New(std::move(message));
  }
  out = parsed;
  return {};
}

namespace detail {

size_t CountTopMembers(std::string_view text) {
  size_t commas = 0;
  int depth = 0;
  bool in_string = false;
  bool any = false;  // something stands at the first level
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (depth == 1 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '}' && c != ']') {
      any = true;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth <= 0) return any ? commas + 1 : 0;
        break;
      case ',':
        if (depth == 1) ++commas;
        break;
      default:
        break;
    }
  }
  return any ? commas + 1 : 0;
}

}  // namespace detail

}  // namespace nimbokit::json
