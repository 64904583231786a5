// UTF-8 repair of encoded msgpack values: every string item comes out valid
// UTF-8 (each invalid byte as U+FFFD) and every other byte stays as it was.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace tfsdk::schema {

// `bytes` with the payload of each str item made valid UTF-8 (its length
// header rewritten to match). Bytes that do not read as msgpack come back
// unchanged: there is no string structure to repair in them.
std::string ToValidUTF8Msgpack(std::string_view bytes);

}  // namespace tfsdk::schema
