// Conversions between the protocol-5 wire messages and the protocol-neutral
// structs of tfsdk/schema/provider_server.h. Values stay encoded bytes.
//
// The host refuses a whole message when one string field holds invalid
// UTF-8, so every text that goes into an answer passes through ValidText
// here (each invalid byte becomes U+FFFD), whatever its source: names,
// descriptions, diagnostics, paths, map keys and the strings inside encoded
// values. Bytes fields (private data) are sent as given.
//
// Thread safety: plain functions.
#pragma once

#include "proto/tfplugin5.pb.h"
#include "tfsdk/schema/provider_server.h"

namespace tfsdk::serve {

// `text` as valid UTF-8 (unchanged when it already is).
std::string ValidText(std::string_view text);

schema::DynamicValue FromProto(const tfplugin5::DynamicValue& value);
schema::RawState FromProto(const tfplugin5::RawState& raw);
// An absent capabilities message reads as a host that allows nothing.
schema::ClientCapabilities FromProto(const tfplugin5::ClientCapabilities& client);

// An absent value is sent as msgpack nil (0xc0): older hosts read only the
// msgpack field and fail on empty bytes. Strings inside the value go out as
// valid UTF-8 (each invalid byte as U+FFFD).
void ToProto(const schema::DynamicValue& value, tfplugin5::DynamicValue* out);
void ToProto(const schema::AttributePath& path, tfplugin5::AttributePath* out);
void ToProto(const schema::Diagnostics& diags,
             google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out);
void ToProto(const schema::WireSchema& schema, tfplugin5::Schema* out);

// The whole GetSchema answer.
void ToProto(const schema::GetSchemaResponse& resp, tfplugin5::GetProviderSchema::Response* out);

}  // namespace tfsdk::serve
