/*
 * Reads msgpack one item at a time: Next takes a format byte and yields a scalar, a view of a
 * payload, or the entry count of a container. Input is consumed through Take, which checks bounds
 * and advances the shared position. Next does not descend into containers, so the caller reads the
 * entries with further calls or lets Skip walk over them. A failure stores a message and returns
 * false without rewinding, so reading should stop there. Payload views point into the input and
 * are valid only as long as it is.
 */
#include "tfsdk/schema/msgpack_reader.h"

#include <bit>
#include <cstring>

#include "tfsdk/schema/value_path.h"

namespace tfsdk::schema::internal {

bool MsgpackReader::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool MsgpackReader::Take(size_t n, std::string_view& out) {
  // Comparing with what remains, rather than adding n to pos_, cannot overflow. On failure neither
  // pos_ nor `out` changes.
  if (n > remaining()) return Fail("unexpected end of msgpack data");
  out = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

// Collects the bytes in an unsigned integer and reinterprets the bits as T, so one routine serves
// unsigned, signed and float types: ff fe read as int16_t gives -2.
template <typename T>
bool MsgpackReader::ReadBigEndian(T& out) {
  std::string_view raw;
  if (!Take(sizeof(T), raw)) return false;
  uint64_t v = 0;
  // The loop variable must be unsigned char; a signed char of 0x80 or more would sign-extend and
  // overwrite the higher bits.
  for (unsigned char c : raw) v = (v << 8) | c;
  if constexpr (sizeof(T) == 8) {
    out = std::bit_cast<T>(v);
  } else if constexpr (sizeof(T) == 4) {
    out = std::bit_cast<T>(static_cast<uint32_t>(v));
  } else if constexpr (sizeof(T) == 2) {
    out = std::bit_cast<T>(static_cast<uint16_t>(v));
  } else {
    out = std::bit_cast<T>(static_cast<uint8_t>(v));
  }
  return true;
}

bool MsgpackReader::Next(MsgpackItem& item) {
  using F = MsgpackItem::Family;
  // Clears whatever a reused item held before. After a failure the item may be partly filled and
  // should be ignored.
  item = MsgpackItem{};
  std::string_view raw;
  if (!Take(1, raw)) return false;
  const uint8_t b = static_cast<uint8_t>(raw[0]);

  auto payload = [&](F family, uint32_t n) {
    item.family = family;
    return Take(n, item.bytes);
  };
  // Every entry takes at least one byte (two for a map entry), so a count
  // larger than what remains is rejected before anyone allocates for it.
  auto container = [&](F family, uint32_t n) {
    item.family = family;
    item.length = n;
    // Doubled in 64 bits, since in 32 bits a count of 0x80000000 would wrap to 0 and pass the
    // check.
    const uint64_t needed = family == F::kMap ? uint64_t{n} * 2 : n;
    if (needed > remaining()) return Fail("msgpack length exceeds the data");
    return true;
  };
  // The first argument only selects the width of the length field; its value is ignored.
  // uint16_t{} reads a two-byte length.
  auto sized = [&](auto length_type, F family) {
    decltype(length_type) n{};
    if (!ReadBigEndian(n)) return false;
    if (family == F::kArray || family == F::kMap) return container(family, n);
    return payload(family, n);
  };
  // The type byte sits between the length and the payload and is not counted in n.
  auto ext = [&](uint32_t n) {
    int8_t type = 0;
    if (!ReadBigEndian(type)) return false;
    item.ext_type = type;
    return payload(F::kExt, n);
  };
  auto sized_ext = [&](auto length_type) {
    decltype(length_type) n{};
    if (!ReadBigEndian(n)) return false;
    return ext(n);
  };

  if (b <= 0x7f) {
    item.family = F::kUint;
    item.uint = b;
    return true;
  }
  // The byte is its own two's complement value: 0xff is -1 and 0xe0 is -32.
  if (b >= 0xe0) {
    item.family = F::kInt;
    item.sint = static_cast<int8_t>(b);
    return true;
  }
  // These three forms keep the length in the low bits: 0x83 is a map of 3 entries, 0xa5 a string
  // of 5 bytes. Only 0xc0 to 0xdf is left for the switch.
  if ((b & 0xf0) == 0x80) return container(F::kMap, b & 0x0f);
  if ((b & 0xf0) == 0x90) return container(F::kArray, b & 0x0f);
  if ((b & 0xe0) == 0xa0) return payload(F::kStr, b & 0x1f);

  switch (b) {
    case 0xc0:
      item.family = F::kNil;
      return true;
    case 0xc2:
    case 0xc3:
      item.family = F::kBool;
      item.boolean = b == 0xc3;
      return true;
    case 0xc4:
      return sized(uint8_t{}, F::kBin);
    case 0xc5:
      return sized(uint16_t{}, F::kBin);
    case 0xc6:
      return sized(uint32_t{}, F::kBin);
    case 0xc7:
      return sized_ext(uint8_t{});
    case 0xc8:
      return sized_ext(uint16_t{});
    case 0xc9:
      return sized_ext(uint32_t{});
    case 0xca: {
      // Must be read as a 4-byte float before widening; the widening is exact, so a float32 0.1
      // arrives as about 0.100000001.
      float f = 0;
      if (!ReadBigEndian(f)) return false;
      item.family = F::kFloat32;
      item.real = f;
      return true;
    }
    case 0xcb:
      item.family = F::kFloat64;
      return ReadBigEndian(item.real);
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      // Each width is read into a variable of that size, because ReadBigEndian takes its byte
      // count from the type.
      item.family = F::kUint;
      bool ok = true;
      if (b == 0xcc) {
        uint8_t v = 0;
        ok = ReadBigEndian(v);
        item.uint = v;
      }
      if (b == 0xcd) {
        uint16_t v = 0;
        ok = ReadBigEndian(v);
        item.uint = v;
      }
      if (b == 0xce) {
        uint32_t v = 0;
        ok = ReadBigEndian(v);
        item.uint = v;
      }
      if (b == 0xcf) {
        ok = ReadBigEndian(item.uint);
      }
      return ok;
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      // Assigning from the narrow signed type extends the sign, so d0 80 gives -128. Non-negative
      // values in these formats stay kInt, so consumers must expect both integer families.
      item.family = F::kInt;
      bool ok = true;
      if (b == 0xd0) {
        int8_t v = 0;
        ok = ReadBigEndian(v);
        item.sint = v;
      }
      if (b == 0xd1) {
        int16_t v = 0;
        ok = ReadBigEndian(v);
        item.sint = v;
      }
      if (b == 0xd2) {
        int32_t v = 0;
        ok = ReadBigEndian(v);
        item.sint = v;
      }
      if (b == 0xd3) {
        ok = ReadBigEndian(item.sint);
      }
      return ok;
    }
    // The format byte implies the payload size here, so no length field is read.
    case 0xd4:
      return ext(1);
    case 0xd5:
      return ext(2);
    case 0xd6:
      return ext(4);
    case 0xd7:
      return ext(8);
    case 0xd8:
      return ext(16);
    case 0xd9:
      return sized(uint8_t{}, F::kStr);
    case 0xda:
      return sized(uint16_t{}, F::kStr);
    case 0xdb:
      return sized(uint32_t{}, F::kStr);
    case 0xdc:
      return sized(uint16_t{}, F::kArray);
    case 0xdd:
      return sized(uint32_t{}, F::kArray);
    case 0xde:
      return sized(uint16_t{}, F::kMap);
    case 0xdf:
      return sized(uint32_t{}, F::kMap);
    default:
      return Fail("invalid msgpack format byte 0xc1");  // the only one left
  }
}

// `depth` is the level of the item being skipped, letting a caller count nesting it has already
// entered. The limit bounds the recursion.
bool MsgpackReader::Skip(size_t depth) {
  if (depth > kMaxValueDepth) return Fail("value nested too deeply");
  MsgpackItem item;
  if (!Next(item)) return false;
  if (item.family == MsgpackItem::Family::kArray || item.family == MsgpackItem::Family::kMap) {
    // A map entry is two items, key and value, so a map of 3 entries needs 6 skips.
    const uint64_t entries =
        item.family == MsgpackItem::Family::kMap ? uint64_t{item.length} * 2 : item.length;
    for (uint64_t i = 0; i < entries; ++i) {
      if (!Skip(depth + 1)) return false;
    }
  }
  return true;
}

const char* MsgpackFamilyName(MsgpackItem::Family family) {
  using F = MsgpackItem::Family;
  switch (family) {
    case F::kNil:
      return "nil";
    case F::kBool:
      return "bool";
    // Both integer families share one word, as do the two float widths, since the messages need no
    // sign or size.
    case F::kUint:
    case F::kInt:
      return "integer";
    case F::kFloat32:
    case F::kFloat64:
      return "float";
    case F::kStr:
      return "str";
    case F::kBin:
      return "bin";
    case F::kArray:
      return "array";
    case F::kMap:
      return "map";
    case F::kExt:
      return "extension";
  }
  return "value";
}

}  // namespace tfsdk::schema::internal
