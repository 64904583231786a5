// Listing decoding straight from the text into records: no tree of values,
// no allocation beyond the records' own text. A large listing is read in one
// pass over its text.
//
// This reading takes on only what it can decode exactly as the reference
// rules of json_record.h do from the parsed tree (same records, in the same
// order). It gives up on anything else and says so, and the caller decodes
// the text the reference way, which also words every error:
//   - text the scanner leaves to the reference reader (json_scanner.h);
//   - a value of the wrong JSON kind for its field, or out of its range;
//   - one record field met twice in one object (the tree keeps only the last
//     value of a key, in the place of its first);
//   - a record type that decodes itself (UnmarshalJSON) or a field of a kind
//     without a direct reading: such a value is read from its own text
//     through the reference decoding, which stays exact.
//
// Thread safety: free functions on caller-owned data; run them concurrently.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "nimbokit/json_record.h"
#include "nimbokit/json_scanner.h"

namespace nimbokit::json::direct {

template <typename T>
bool DecodeValue(Scanner& s, T& out, int depth);

// A value of a kind without a direct reading: its own text is parsed and
// decoded the reference way.
template <typename T>
bool DecodeFromOwnText(Scanner& s, T& out, int depth) {
  const char* start = s.Here();
  if (!s.SkipValue(depth)) return false;
  tfsdk::Result<Json> value =
      Parse(std::string_view(start, static_cast<size_t>(s.position() - start)));
  return value && !Decode(*value, out);
}

template <typename T>
bool DecodeInteger(Scanner& s, T& out, Carried carried) {
  static_assert(std::is_signed_v<T>, "integer fields are signed");
  if (s.Peek() == 'n') return s.Word("null");
  int64_t wide = 0;
  if (carried == Carried::InString) {
    // As DecodeIntInString: a sign or a digit first, then digits only.
    std::string scratch;
    std::string_view text;
    if (!s.StringView(text, scratch) || text.empty()) return false;
    if (text[0] != '-' && (text[0] < '0' || text[0] > '9')) return false;
    if (!ParseInt64(text, wide)) return false;
  } else {
    std::string_view literal;
    bool integral = false;
    if (!s.Number(literal, integral) || !integral || !ParseInt64(literal, wide)) return false;
  }
  if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(wide);
  return true;
}

// A record's keys and the reading of each field, in the record's order.
template <typename R>
struct FieldTable {
  static constexpr auto kFields = R::JSONFields();
  static constexpr size_t kCount = std::tuple_size_v<decltype(kFields)>;
  using Reader = bool (*)(Scanner&, R&, int);

  template <size_t I>
  static bool ReadField(Scanner& s, R& record, int depth) {
    constexpr auto field = std::get<I>(kFields);
    auto& target = record.*(field.member);
    using M = std::remove_reference_t<decltype(target)>;
    if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
      return DecodeInteger(s, target, field.carried);
    } else {
      if (field.carried == Carried::InString) return false;  // an error of the reference
      return DecodeValue(s, target, depth);
    }
  }

  template <size_t... I>
  static constexpr std::array<std::string_view, kCount> Keys(std::index_sequence<I...>) {
    return {std::get<I>(kFields).key...};
  }
  template <size_t... I>
  static constexpr std::array<Reader, kCount> Readers(std::index_sequence<I...>) {
    return {&ReadField<I>...};
  }
  static constexpr bool PlainKeys(const std::array<std::string_view, kCount>& keys) {
    for (std::string_view key : keys) {
      for (char c : key) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) >= 0x80) {
          return false;
        }
      }
    }
    return true;
  }
  static constexpr bool DistinctKeys(const std::array<std::string_view, kCount>& keys) {
    for (size_t i = 0; i < kCount; ++i) {
      for (size_t j = i + 1; j < kCount; ++j) {
        if (keys[i] == keys[j]) return false;
      }
    }
    return true;
  }

  // Keys are short: a loop beats a call of memcmp.
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  static constexpr auto kKeys = Keys(std::make_index_sequence<kCount>());
  static constexpr auto kReaders = Readers(std::make_index_sequence<kCount>());
  // A field met twice in one object is found with one bit per field.
  static_assert(kCount <= 64, "a record of more than 64 fields needs a wider set of seen fields");
  // With distinct keys the exact match of a key is the only one, so a
  // guess at the next key (listings repeat their key order) is safe.
  static_assert(DistinctKeys(kKeys), "two fields of a record share a JSON key");
  // So that a key can be matched in the text as it stands (ExactString).
  static_assert(PlainKeys(kKeys), "a record's JSON key needs escapes");

  // The field for `key` as the reference decoding matches it: an exact
  // match, else the first match that ignores ASCII letter case; kCount for
  // none. `guess` is tried first.
  static size_t Find(std::string_view key, size_t guess) {
    if (guess < kCount && Same(kKeys[guess], key)) return guess;
    for (size_t i = 0; i < kCount; ++i) {
      if (Same(kKeys[i], key)) return i;
    }
    for (size_t i = 0; i < kCount; ++i) {
      if (EqualFold(kKeys[i], key)) return i;
    }
    return kCount;
  }
};

template <FieldRecord R>
bool DecodeObject(Scanner& s, R& out, int depth) {
  using Table = FieldTable<R>;
  if (depth > Scanner::kMaxDepth) return false;
  if (s.Peek() == 'n') return s.Word("null");
  if (!s.Consume('{')) return false;
  if (s.Consume('}')) return true;
  uint64_t seen = 0;
  size_t guess = 0;
  std::string scratch;
  do {
    // Listings repeat their key order: the key after the last one met is
    // tried as it stands in the text first.
    size_t i = guess;
    if (guess >= Table::kCount || !s.ExactString(Table::kKeys[guess])) {
      std::string_view key;
      if (!s.StringView(key, scratch)) return false;
      i = Table::Find(key, guess);
    }
    if (!s.Consume(':')) return false;
    if (i == Table::kCount) {
      if (!s.SkipValue(depth + 1)) return false;
      continue;
    }
    const uint64_t bit = uint64_t{1} << i;
    if (seen & bit) return false;
    seen |= bit;
    if (!Table::kReaders[i](s, out, depth + 1)) return false;
    guess = i + 1;
  } while (s.Consume(','));
  return s.Consume('}');
}

template <typename E>
bool DecodeArray(Scanner& s, std::vector<E>& out, int depth) {
  if (depth > Scanner::kMaxDepth) return false;
  if (s.Peek() == 'n') return s.Word("null");
  if (!s.Consume('[')) return false;
  std::vector<E> items;
  if (!s.Consume(']')) {
    do {
      E item{};
      if (!DecodeValue(s, item, depth + 1)) return false;
      items.push_back(std::move(item));
    } while (s.Consume(','));
    if (!s.Consume(']')) return false;
  }
  out = std::move(items);
  return true;
}

// One value into `out`, as Decode does from the parsed value.
template <typename T>
bool DecodeValue(Scanner& s, T& out, int depth) {
  if constexpr (LenientRecord<T>) {
    return DecodeFromOwnText(s, out, depth);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (s.Peek() == 'n') return s.Word("null");
    return s.String(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    const char first = s.Peek();
    if (first == 'n') return s.Word("null");
    if (!s.Word(first == 't' ? "true" : "false")) return false;
    out = first == 't';
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return DecodeInteger(s, out, Carried::Plain);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (s.Peek() == 'n') return s.Word("null");
    std::string_view literal;
    bool integral = false;
    double value = 0;
    if (!s.Number(literal, integral) || !ParseDouble(literal, value)) return false;
    out = static_cast<T>(value);
    return true;
  } else if constexpr (IsVector<T>::value) {
    return DecodeArray(s, out, depth);
  } else if constexpr (FieldRecord<T>) {
    return DecodeObject(s, out, depth);
  } else {
    return DecodeFromOwnText(s, out, depth);
  }
}

enum class Outcome {
  kDecoded,  // every member went to `add`
  kNull,     // the text is null: nothing to decode
  kGaveUp,   // decode the text the reference way (members already handed
             // to `add` must be dropped)
};

// Decodes `text`, a listing of the `keyed` kind (an object of records keyed
// by ID, else an array), handing each record with its key ("" in an array)
// to add(std::string_view key, Record&&, size_t consumed) in the text's
// order, where `consumed` is how much of the text is read so far.
template <typename Record, typename Add>
Outcome DecodeListing(std::string_view text, bool keyed, Add add) {
  Scanner s(text);
  if (s.Peek() == 'n') return s.Word("null") && s.AtEnd() ? Outcome::kNull : Outcome::kGaveUp;
  const char close = keyed ? '}' : ']';
  if (!s.Consume(keyed ? '{' : '[')) return Outcome::kGaveUp;
  if (!s.Consume(close)) {
    std::string scratch;
    do {
      std::string_view key;
      if (keyed && (!s.StringView(key, scratch) || !s.Consume(':'))) return Outcome::kGaveUp;
      Record record{};
      if (!DecodeValue(s, record, 1)) return Outcome::kGaveUp;
      add(key, std::move(record), static_cast<size_t>(s.position() - text.data()));
    } while (s.Consume(','));
    if (!s.Consume(close)) return Outcome::kGaveUp;
  }
  return s.AtEnd() ? Outcome::kDecoded : Outcome::kGaveUp;
}

}  // namespace nimbokit::json::direct
