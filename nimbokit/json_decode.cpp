#include "nimbokit/json_decode.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>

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

namespace {

// Builds values from the parser's events the way the library's own tree
// builder does, except that each finished member of the wanted top-level
// container goes to the sink instead of into the tree. Nesting deeper than
// kMaxDepth ends the parse.
class MemberBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  MemberBuilder(Container container, const MemberSink& each) : container_(container), each_(each) {}

  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool b) { return Add(Json(b)); }
  bool number_integer(number_integer_t n) { return Add(Json(n)); }
  bool number_unsigned(number_unsigned_t n) { return Add(Json(n)); }
  bool number_float(number_float_t n, const string_t&) { return Add(Json(n)); }
  bool string(string_t& text) { return Add(Json(std::move(text))); }
  bool binary(binary_t& bytes) { return Add(Json::binary(std::move(bytes))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& name) {
    if (InTopMember()) {
      key_ = name;  // the member's key; it opens with its value
      return true;
    }
    slot_ = &(*stack_.back())[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = tfsdk::Error::New("invalid JSON: " + CleanMessage(ex.what()));
    return false;
  }

  // The top-level value (without the members handed over), or the error.
  tfsdk::Result<Json> Finish() {
    if (error_) return error_;
    if (failed_) return failed_;
    return std::move(top_);
  }

 private:
  // At the first level of the wanted top-level container: each value there
  // is a member, built apart and handed over once complete.
  bool InTopMember() const { return wanted_top_ && stack_.size() == 1; }

  bool Add(Json value) {
    if (stack_.empty()) {
      top_ = std::move(value);
    } else if (InTopMember()) {
      Hand(value);
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
    } else {
      *slot_ = std::move(value);
    }
    return true;
  }

  bool Open(Json container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = tfsdk::Error::New("invalid JSON: nested too deeply");
      return false;
    }
    if (stack_.empty()) {
      wanted_top_ = container.is_object() == (container_ == Container::kObject);
      top_ = std::move(container);
      stack_.push_back(&top_);
    } else if (InTopMember()) {
      member_ = std::move(container);
      stack_.push_back(&member_);
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(container));
      stack_.push_back(&stack_.back()->back());
    } else {
      *slot_ = std::move(container);
      stack_.push_back(slot_);
    }
    return true;
  }

  bool Close() {
    stack_.pop_back();
    if (InTopMember()) Hand(member_);
    return true;
  }

  // A whole member of the top-level container: hand it over, keep nothing.
  // After a failure of the sink the text is still read to its end, so a
  // parse error still wins.
  void Hand(const Json& member) {
    if (!failed_) failed_ = each_(container_ == Container::kObject ? key_ : std::string(), member);
  }

  const Container container_;
  const MemberSink& each_;
  Json top_;
  Json member_;
  std::vector<Json*> stack_;  // the open containers, outermost first
  Json* slot_ = nullptr;      // where the value after a key goes
  std::string key_;
  bool wanted_top_ = false;
  tfsdk::Error error_;
  tfsdk::Error failed_;
};

tfsdk::Result<Json> ParseMembersOf(std::string_view text, Container container,
                                   const MemberSink& each) {
  MemberBuilder builder(container, each);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.Finish();
}

}  // namespace

tfsdk::Result<Json> ParseMembers(std::string_view text, Container container,
                                 const MemberSink& each) {
  try {
    if (NeedsNoRepair(text)) return ParseMembersOf(text, container, each);
    const std::string repaired = RepairText(text);
    return ParseMembersOf(repaired, container, each);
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

namespace {

// FNV-1a over the key's bytes, then mixed so that the high bits, which
// pick the slot, depend on every byte (IDs differ in their last digits).
uint64_t HashKey(std::string_view key) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

KeyIndex::KeyIndex(std::string_view text, size_t expected) : text_(text) {
  Reserve(expected);
}

void KeyIndex::Reserve(size_t keys) {
  if (2 * keys <= slots_.size()) return;
  size_t slots = 16;
  int bits = 4;
  while (slots < 2 * keys) {
    slots *= 2;
    ++bits;
  }
  entries_.reserve(keys);
  slots_.assign(slots, 0);
  shift_ = 64 - bits;
  for (size_t n = 0; n < entries_.size(); ++n) {
    slots_[FreeSlot(entries_[n].hash)] = SlotOf(entries_[n].hash, n);
  }
}

uint64_t KeyIndex::SlotOf(uint64_t hash, size_t entry) {
  // The low half of the hash beside the entry's number: most probes end
  // without reading the entry (its key lies anywhere in the text).
  return (hash << 32) | (static_cast<uint64_t>(entry) + 1);
}

size_t KeyIndex::FreeSlot(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash >> shift_);
  while (slots_[i] != 0) i = (i + 1) & mask;
  return i;
}

size_t KeyIndex::Insert(std::string_view key, size_t next, bool& added) {
  if (2 * (entries_.size() + 1) > slots_.size()) Reserve(2 * (entries_.size() + 1));
  const uint64_t hash = HashKey(key);
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash << 32;
  for (size_t i = static_cast<size_t>(hash >> shift_);; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) {
      if (!Inside(key)) key = owned_.emplace_back(key);
      slots_[i] = SlotOf(hash, entries_.size());
      entries_.push_back({key, next, hash});
      added = true;
      return next;
    }
    if ((slot & ~uint64_t{0xFFFFFFFF}) != tag) continue;
    const Entry& e = entries_[(slot & 0xFFFFFFFF) - 1];
    if (e.key == key) {
      added = false;
      return e.position;
    }
  }
}

void KeyIndex::Clear() {
  std::fill(slots_.begin(), slots_.end(), 0);
  entries_.clear();
  owned_.clear();
}

bool KeyIndex::Inside(std::string_view key) const {
  std::less<const char*> before;
  return !before(key.data(), text_.data()) &&
         !before(text_.data() + text_.size(), key.data() + key.size());
}

size_t CountTopMembers(std::string_view text) {
  const size_t n = text.size();
  size_t commas = 0;
  int depth = 0;
  bool any = false;  // something stands at the first level
  for (size_t i = 0; i < n;) {
    const char c = text[i++];
    if (depth == 1 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '}' && c != ']') {
      any = true;
    }
    switch (c) {
      case '"':
        // Over the string in one tight loop: most of a listing's bytes are
        // inside strings. A backslash takes the byte after it along.
        for (;;) {
          while (i < n && text[i] != '"' && text[i] != '\\') ++i;
          if (i >= n) return any ? commas + 1 : 0;
          if (text[i] == '"') {
            ++i;
            break;
          }
          i = std::min(i + 2, n);
        }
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
