// Feeds arbitrary text to the JSON state decoder. Besides not crashing, a
// decoded value must encode, decode again to an equal value, and encode to
// the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_type.h"
#include "tfsdk/schema/codec.h"

using namespace tfsdk::schema;
using tfsdk::Result;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Result<Value> first = DecodeJSON(input, fuzz::FuzzType());
  if (!first.ok()) {
    fuzz::Check(!first.error().message().empty());
    return 0;
  }
  Result<std::string> text = EncodeJSON(*first);
  fuzz::Check(text.ok());  // state read from JSON holds no unknowns or infinities
  Result<Value> second = DecodeJSON(*text, fuzz::FuzzType());
  fuzz::Check(second.ok());
  fuzz::Check(*first == *second);
  fuzz::Check(*EncodeJSON(*second) == *text);
  // The same value through msgpack must come back equal as well.
  Result<Value> via_msgpack = DecodeMsgpack(EncodeMsgpack(*first), fuzz::FuzzType());
  fuzz::Check(via_msgpack.ok() && *via_msgpack == *first);
  return 0;
}
