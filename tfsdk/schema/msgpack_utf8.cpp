#include "tfsdk/schema/msgpack_utf8.h"

#include <msgpack.hpp>

#include "tfsdk/schema/msgpack_reader.h"
#include "tfsdk/utf8.h"

namespace tfsdk::schema {

std::string ToValidUTF8Msgpack(std::string_view bytes) {
  using internal::MsgpackItem;
  internal::MsgpackReader reader(bytes);
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(&out);
  bool repaired = false;
  // Arrays and maps are read as their headers alone, so walking the items
  // one after another visits every string, keys included, in byte order.
  while (reader.remaining() > 0) {
    const size_t start = bytes.size() - reader.remaining();
    MsgpackItem item;
    if (!reader.Next(item)) return std::string(bytes);
    const size_t end = bytes.size() - reader.remaining();
    if (item.family == MsgpackItem::Family::kStr && !IsValidUTF8(item.bytes)) {
      const std::string valid = ToValidUTF8(item.bytes);
      pk.pack_str(static_cast<uint32_t>(valid.size()));
      pk.pack_str_body(valid.data(), static_cast<uint32_t>(valid.size()));
      repaired = true;
    } else {
      out.write(bytes.data() + start, end - start);
    }
  }
  if (!repaired) return std::string(bytes);
  return std::string(out.data(), out.size());
}

}  // namespace tfsdk::schema
