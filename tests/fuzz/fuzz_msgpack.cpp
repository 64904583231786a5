// Feeds arbitrary bytes to the msgpack decoder. Besides not crashing, a
// decoded value must encode to bytes that decode again and re-encode to the
// very same bytes, and a wholly known value must survive that unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_type.h"
#include "tfsdk/schema/codec.h"

using namespace tfsdk::schema;
using tfsdk::Result;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Result<Value> first = DecodeMsgpack(input, fuzz::FuzzType());
  if (!first.ok()) {
    fuzz::Check(!first.error().message().empty());
    return 0;
  }
  const std::string bytes = EncodeMsgpack(*first);
  Result<Value> second = DecodeMsgpack(bytes, fuzz::FuzzType());
  fuzz::Check(second.ok());
  fuzz::Check(EncodeMsgpack(*second) == bytes);
  if (first->IsWhollyKnown()) fuzz::Check(*first == *second);
  (void)EncodeJSON(*first);  // may fail (unknowns, infinities), must not crash
  return 0;
}
