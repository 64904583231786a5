// The host refuses a whole message when one string field holds invalid
// UTF-8. Every answer the provider gives is passed through here before it
// goes out, so no text, whatever its source, can break the protocol.
//
// Thread safety: works on the caller's message only.
#pragma once

#include <google/protobuf/message.h>

namespace tfsdk::serve {

// Replaces each byte that is not valid UTF-8 by U+FFFD in every string
// field of `message`, nested messages and repeated fields included. Map
// fields are left alone: whoever fills a map repairs its entries (reaching a
// map through reflection would turn it into a copy of repeated entries);
// the only answer with maps, the schema, is repaired as it is converted.
// Bytes fields are left alone too: encoded values are repaired where they
// are converted (ToProto of a DynamicValue).
void ReplaceInvalidUTF8(google::protobuf::Message* message);

}  // namespace tfsdk::serve
