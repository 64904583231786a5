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
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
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

// Room for the records of the listing `text` in `records`, made before
// each member is added, so that a large listing's records are never moved
// (and never held twice) while it grows. Counting the members takes a pass
// over the whole text, so where the reading knows how much text its first
// member took (`consumed`, else 0), the room is first a guess from that (a
// listing's records are alike) with a quarter more; the members are counted
// only when a guess falls short. Never more than ReserveHint's bound.
template <typename Element>
class Room {
 public:
  Room(std::string_view text, std::vector<Element>& records) : text_(text), records_(records) {}

  void Before(size_t consumed) {
    if (records_.size() < records_.capacity()) return;
    const size_t bound = 4 * text_.size() / sizeof(Element) + 1;
    size_t want = 0;
    if (!guessed_ && consumed > 0) {
      guessed_ = true;
      const double members = static_cast<double>(records_.size() + 1) *
                             static_cast<double>(text_.size()) / static_cast<double>(consumed);
      want = static_cast<size_t>(std::min(members * 1.25 + 16, static_cast<double>(bound)));
    } else if (!counted_) {
      counted_ = true;
      guessed_ = true;
      want = records_.size() + CountTopMembers(text_);
    }
    // Past both, a growing vector makes its own room.
    if (want > records_.size()) records_.reserve(std::min(want, records_.size() + bound));
  }

 private:
  std::string_view text_;
  std::vector<Element>& records_;
  bool guessed_ = false;
  bool counted_ = false;
};

// Decodes `text`, a listing of the `keyed` kind, member by member from
// parsed values, handing each record with its key ("" in an array) to
// add(key, record, 0);
// the results and errors of decoding the whole tree, except that a key met
// again in a keyed listing is decoded each time (an error in any of its
// values fails the listing, where the tree holds only its last value).
// False in `present` when the text is null (nothing to decode).
template <typename Record, typename Add>
tfsdk::Error DecodeMembersTree(std::string_view text, bool keyed, bool& present, Add& add) {
  auto each = [&](const std::string& key, const Json& member) -> tfsdk::Error {
    Record record{};
    if (auto err = Decode(member, record, keyed ? std::string_view(key) : "")) return err;
    add(std::string_view(key), std::move(record), size_t{0});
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

// Where the record of each key of a keyed listing is: an open-addressing
// table over the records' positions (a listing's keys are many and short,
// and a node per key costs more than the decoding of its record). A key is
// held as a view into the listing's text where it stands there as it is (no
// escapes), otherwise as a copy.
class KeyIndex {
 public:
  KeyIndex(std::string_view text, size_t expected);

  // The position of `key`; a new key takes `next` and sets `added`.
  size_t Insert(std::string_view key, size_t next, bool& added);
  // Room for `keys` keys without growing.
  void Reserve(size_t keys);

  void Clear();

 private:
  bool Inside(std::string_view key) const;
  size_t FreeSlot(uint64_t hash) const;
  static uint64_t SlotOf(uint64_t hash, size_t entry);

  std::string_view text_;
  struct Entry {
    std::string_view key;
    size_t position;
    uint64_t hash;
  };
  int shift_ = 64;                 // the slot of a hash is its top bits
  std::vector<Entry> entries_;     // in the order of insertion
  std::vector<uint64_t> slots_;    // see SlotOf; 0 when free
  std::deque<std::string> owned_;  // a deque never moves what it holds
};

// Decodes the keyed listing `text` into `records`, where append(records,
// key, record) adds an element (building it in place: a record is large)
// and `record_of` gives the record of an element: the reply's order, a key
// met again replacing its record in place. Room for the members is made as
// Room says.
template <typename Record, typename Element, typename Append, typename RecordOf>
tfsdk::Error DecodeKeyedInto(std::string_view text, std::vector<Element>& records, Append append,
                             RecordOf record_of) {
  KeyIndex index(text, records.size());
  bool added = false;
  if constexpr (std::is_same_v<Element, std::pair<std::string, Record>>) {
    for (size_t i = 0; i < records.size(); ++i) index.Insert(records[i].first, i, added);
  }
  Room<Element> room(text, records);
  auto add = [&](std::string_view key, Record&& record, size_t consumed) {
    const size_t at = index.Insert(key, records.size(), added);
    if (added) {
      room.Before(consumed);
      index.Reserve(records.capacity());
      append(records, key, std::move(record));
    } else {
      record_of(records[at]) = std::move(record);
    }
  };
  bool present = false;
  // Records merged into entries already there cannot be taken back, so
  // such a merge is decoded from parsed values alone.
  if (!records.empty()) return DecodeMembersTree<Record>(text, true, present, add);
  auto restart = [&] {
    records.clear();
    index.Clear();
  };
  return DecodeMembersText<Record>(text, true, present, add, restart);
}

// A listing (keyed or array) decoded member by member.
// A keyed listing merges into what `out` holds (as DecodeKeyed does); an
// array replaces it once it has decoded.
template <typename T>
tfsdk::Error DecodeListingText(std::string_view text, T& out) {
  if constexpr (IsKeyed<T>::value) {
    using Entry = typename decltype(out.entries)::value_type;
    using Record = typename Entry::second_type;
    return DecodeKeyedInto<Record>(
        text, out.entries,
        [](std::vector<Entry>& entries, std::string_view key, Record&& r) {
          entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple(std::move(r)));
        },
        [](Entry& e) -> Record& { return e.second; });
  } else {
    using Record = typename T::value_type;
    T decoded;
    Room<Record> room(text, decoded);
    bool present = false;
    auto add = [&](std::string_view, Record&& r, size_t consumed) {
      room.Before(consumed);
      decoded.push_back(std::move(r));
    };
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
      text, decoded,
      [](std::vector<T>& records, std::string_view, T&& r) { records.push_back(std::move(r)); },
      [](T& r) -> T& { return r; });
  if (err) return err;
  out = std::move(decoded);
  return {};
}

// Decodes `text` as DecodeKeyedValuesText does, but keeps only the records
// that keep(record) accepts: the same records in the same order as
// decoding the whole listing and then dropping those `keep` refuses (a key
// met again is judged by its last record, in the place of its first), and
// the same errors. The records refused are never held, so a lookup of one
// record in a large listing costs little more than the text. `keep` must
// judge a record by its content alone. `out` is replaced once the text has
// decoded.
template <typename T, typename Keep>
tfsdk::Error DecodeKeyedValuesTextKept(std::string_view text, std::vector<T>& out, Keep keep) {
  // Each kept record with the place of its key among the listing's keys.
  std::vector<std::pair<size_t, T>> kept;
  detail::KeyIndex index(text, 0);
  size_t keys = 0;
  bool sized = false;
  auto add = [&](std::string_view key, T&& record, size_t consumed) {
    // The index of every key is most of what the lookup holds besides the
    // text: sized once from the first record (a listing's records are
    // alike) with a quarter more, it is not rebuilt as it grows.
    if (!sized && consumed > 0) {
      sized = true;
      const double guess = static_cast<double>(text.size()) / static_cast<double>(consumed);
      index.Reserve(static_cast<size_t>(
          std::min(guess * 1.25 + 16, static_cast<double>(text.size() / 64 + 16))));
    }
    bool added = false;
    const size_t place = index.Insert(key, keys, added);
    if (added) ++keys;
    const bool wanted = keep(static_cast<const T&>(record));
    auto at = std::lower_bound(kept.begin(), kept.end(), place,
                               [](const std::pair<size_t, T>& k, size_t p) { return k.first < p; });
    if (at != kept.end() && at->first == place) {
      if (wanted) {
        at->second = std::move(record);
      } else {
        kept.erase(at);
      }
    } else if (wanted) {
      kept.emplace(at, place, std::move(record));
    }
  };
  auto restart = [&] {
    kept.clear();
    index.Clear();
    keys = 0;
  };
  bool present = false;
  if (auto err = detail::DecodeMembersText<T>(text, true, present, add, restart)) return err;
  std::vector<T> records;
  records.reserve(kept.size());
  for (auto& k : kept) records.push_back(std::move(k.second));
  out = std::move(records);
  return {};
}

// A Decoder that fills `out`, which must outlive the call.
template <typename T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return DecodeText(body, out); };
}

}  // namespace nimbokit::json
