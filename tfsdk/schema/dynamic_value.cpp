/*
 * Wraps the codec's msgpack output for the host and picks the decoder for what arrives.
 */
#include "tfsdk/schema/dynamic_value.h"

#include "tfsdk/schema/codec.h"

namespace tfsdk::schema {

DynamicValue EncodeDynamicValue(const Value& value) {
  DynamicValue encoded;
  encoded.msgpack = EncodeMsgpack(value);
  return encoded;
}

Result<Value> DecodeDynamicValue(const DynamicValue& encoded, const Type& type) {
  // Empty can mean absent because even an encoded null occupies one msgpack byte.
  if (!encoded.msgpack.empty()) return DecodeMsgpack(encoded.msgpack, type);
  if (!encoded.json.empty()) return DecodeJSON(encoded.json, type);
  return Value::Null(type);
}

}  // namespace tfsdk::schema
