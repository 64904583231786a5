// Internal to tfsdk_schema: a bounds-checked reader of msgpack items.
//
// A hand-written reader rather than msgpack-cxx's object model because that
// model allocates every array and map at its declared size before reading a
// single element; here each declared length is first checked against the
// bytes that remain, so a few hostile bytes cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tfsdk::schema::internal {

struct MsgpackItem {
  enum class Family {
    kNil,
    kBool,
    kUint,
    kInt,
    kFloat32,
    kFloat64,
    kStr,
    kBin,
    kArray,
    kMap,
    kExt
  };
  Family family = Family::kNil;
  bool boolean = false;
  uint64_t uint = 0;       // kUint
  int64_t sint = 0;        // kInt
  double real = 0;         // kFloat32 (widened), kFloat64
  uint32_t length = 0;     // kArray and kMap: entries
  std::string_view bytes;  // kStr, kBin, kExt: the payload
  int8_t ext_type = 0;     // kExt
};

class MsgpackReader {
 public:
  explicit MsgpackReader(std::string_view data) : data_(data) {}

  // Reads the next item's header, and for str/bin/ext its payload. Array
  // and map entries follow as separate items. On failure returns false and
  // sets error().
  bool Next(MsgpackItem& item);
  // Skips one complete item, nested entries included.
  bool Skip(size_t depth);

  size_t remaining() const { return data_.size() - pos_; }
  const std::string& error() const { return error_; }

 private:
  bool Take(size_t n, std::string_view& out);
  bool Fail(std::string message);
  template <typename T>
  bool ReadBigEndian(T& out);

  std::string_view data_;
  size_t pos_ = 0;
  std::string error_;
};

const char* MsgpackFamilyName(MsgpackItem::Family family);

}  // namespace tfsdk::schema::internal
