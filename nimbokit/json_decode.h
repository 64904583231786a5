// Reply decoding: JSON text into records.
//
// The rules are those of json_record.h. A listing (a JSON array of records,
// or an object of records keyed by ID) is decoded straight from the text
// into its records (json_direct.h); where that reading gives up, the text is
// decoded member by member from parsed values instead, so every listing
// decodes exactly as its parsed tree would.
//
// Nothing here throws: errors come back as values.
//
// Thread safety: free functions on caller-owned data; run them concurrently.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nimbokit/json_direct.h"
#include "nimbokit/json_record.h"
#include "tfsdk/result.h"

namespace nimbokit::json {
namespace detail {

// How many members the top-level container of `text` holds, counted without
// parsing (commas outside strings, one level down); an upper bound for
// well-formed text, and only a hint otherwise.
size_t CountTopMembers(std::string_view text);

// Room to reserve for the members of the listing `text`: their count, but
// never more than a few times the text's own size in memory, whatever the
// text holds (room reserved and not used is never touched).
template <typename Element>
size_t ReserveHint(std::string_view text) {
  return std::min(CountTopMembers(text), 4 * text.size() / sizeof(Element) + 1);
}

// Decodes `text`, a listing of the `keyed` kind, member by member from
// parsed values, handing each record with its key ("" in an array) to `add`;
// same results and errors as decoding the whole tree. False in `present`
// when the text is null (nothing to decode).
template <typename Record, typename Add>
tfsdk::Error DecodeMembersTree(std::string_view text, bool keyed, bool& present, Add& add) {
  auto each = [&](const std::string& key, const Json& member) -> tfsdk::Error {
    Record record{};
    if (auto err = Decode(member, record, keyed ? std::string_view(key) : "")) return err;
    add(std::string_view(key), std::move(record));
    return {};
  };
  tfsdk::Result<Json> top =
      ParseMembers(text, keyed ? Container::kObject : Container::kArray, each);
  if (!top) return top.error();
  present = !top->is_null();
  if (present && (keyed ? !top->is_object() : !top->is_array())) {
    return KindError(*top, keyed ? "object" : "array", "");
  }
  return {};
}

// Decodes `text` like DecodeMembersTree, straight from the text where the
// direct reading takes it on (json_direct.h). Where it gives up, `restart`
// drops what `add` was given and the tree decoding runs from the start.
template <typename Record, typename Add, typename Restart>
tfsdk::Error DecodeMembersText(std::string_view text, bool keyed, bool& present, Add add,
                               Restart restart) {
  switch (direct::DecodeListing<Record>(text, keyed, add)) {
    case direct::Outcome::kDecoded:
      present = true;
      return {};
    case direct::Outcome::kNull:
      present = false;
      return {};
    case direct::Outcome::kGaveUp:
      break;
  }
  restart();
  return DecodeMembersTree<Record>(text, keyed, present, add);
}

// Decodes the keyed listing `text` into `records`, where `record_of` gives
// the record of an element: the reply's order, a key met again replacing
// its record in place. Room for every member is reserved up front, so a
// large listing's records are never moved (and never held twice) while it
// grows.
template <typename Record, typename Element, typename Make, typename RecordOf>
tfsdk::Error DecodeKeyedInto(std::string_view text, std::vector<Element>& records, Make make,
                             RecordOf record_of) {
  std::unordered_map<std::string, size_t> index;
  if constexpr (std::is_same_v<Element, std::pair<std::string, Record>>) {
    for (size_t i = 0; i < records.size(); ++i) index.emplace(records[i].first, i);
  }
  records.reserve(records.size() + ReserveHint<Element>(text));
  auto add = [&](std::string_view key, Record&& record) {
    auto [it, added] = index.emplace(key, records.size());
    if (added) {
      records.push_back(make(it->first, std::move(record)));
    } else {
      record_of(records[it->second]) = std::move(record);
    }
  };
  bool present = false;
  // Records merged into entries already there cannot be taken back, so
  // such a merge is decoded from parsed values alone.
  if (!records.empty()) return DecodeMembersTree<Record>(text, true, present, add);
  auto restart = [&] {
    records.clear();
    index.clear();
  };
  return DecodeMembersText<Record>(text, true, present, add, restart);
}

// A listing (keyed or array) decoded member by member as it is parsed.
// A keyed listing merges into what `out` holds (as DecodeKeyed does); an
// array replaces it once it has decoded.
template <typename T>
tfsdk::Error DecodeListingText(std::string_view text, T& out) {
  if constexpr (IsKeyed<T>::value) {
    using Entry = typename decltype(out.entries)::value_type;
    using Record = typename Entry::second_type;
    return DecodeKeyedInto<Record>(
        text, out.entries,
        [](const std::string& key, Record&& r) { return Entry(key, std::move(r)); },
        [](Entry& e) -> Record& { return e.second; });
  } else {
    using Record = typename T::value_type;
    T decoded;
    decoded.reserve(ReserveHint<Record>(text));
    bool present = false;
    auto add = [&](std::string_view, Record&& r) { decoded.push_back(std::move(r)); };
    auto restart = [&] { decoded.clear(); };
    if (auto err = DecodeMembersText<Record>(text, false, present, add, restart)) return err;
    if (present) out = std::move(decoded);
    return {};
  }
}

}  // namespace detail

// Parses `text` and decodes it into `out`. A listing is decoded member by
// member (see DecodeMembersText), so a large reply is never held twice.
template <typename T>
tfsdk::Error DecodeText(std::string_view text, T& out) {
  if constexpr (IsKeyed<T>::value || IsVector<T>::value) {
    return detail::DecodeListingText(text, out);
  } else {
    tfsdk::Result<Json> parsed = Parse(text);
    if (!parsed) return parsed.error();
    return Decode(*parsed, out);
  }
}

// What a reply body is decoded into; empty for "not decoded".
using Decoder = std::function<tfsdk::Error(std::string_view body)>;

// Parses `text`, an object keyed by ID, into the records alone, in the
// reply's order (a key met again replaces its record in place), decoded
// member by member. `out` is replaced once the text has decoded.
template <typename T>
tfsdk::Error DecodeKeyedValuesText(std::string_view text, std::vector<T>& out) {
  std::vector<T> decoded;
  auto err = detail::DecodeKeyedInto<T>(
      text, decoded, [](const std::string&, T&& r) { return std::move(r); },
      [](T& r) -> T& { return r; });
  if (err) return err;
  out = std::move(decoded);
  return {};
}

// A Decoder that fills `out`, which must outlive the call.
template <typename T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return DecodeText(body, out); };
}

}  // namespace nimbokit::json
