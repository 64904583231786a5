// Type-driven msgpack encoding of values, written the way the host writes
// them (smallest integer forms, sorted object attributes, unrefined unknowns).
#include <cmath>
#include <msgpack.hpp>

#include "tfsdk/schema/codec.h"

namespace tfsdk::schema {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

void PackString(Packer& pk, const std::string& s) {
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

// Integers that fit 64 bits go as integers; other integers and decimals
// that came as text go as their exact decimal text; floats as float64.
void PackNumber(Packer& pk, const Number& n) {
  if (std::optional<int64_t> i = n.AsInt64()) {
    pk.pack_int64(*i);
    return;
  }
  if (n.form() == Number::Form::kDouble && !n.IsInteger()) {
    pk.pack_double(n.AsDouble());  // also the infinities
    return;
  }
  PackString(pk, n.Text());
}

void Pack(Packer& pk, const Value& v, const Type& slot);

void PackKnown(Packer& pk, const Value& v) {
  const Type& t = v.type();
  switch (t.kind()) {
    case Type::Kind::kString:
      PackString(pk, v.AsString());
      return;
    case Type::Kind::kNumber:
      PackNumber(pk, v.AsNumber());
      return;
    case Type::Kind::kBool:
      if (v.AsBool()) {
        pk.pack_true();
      } else {
        pk.pack_false();
      }
      return;
    case Type::Kind::kList:
    case Type::Kind::kSet:
      pk.pack_array(static_cast<uint32_t>(v.Elements().size()));
      for (const Value& e : v.Elements()) Pack(pk, e, t.element());
      return;
    case Type::Kind::kTuple: {
      const auto& types = t.elements();
      pk.pack_array(static_cast<uint32_t>(types.size()));
      for (size_t i = 0; i < types.size(); ++i) {
        Pack(pk, i < v.Elements().size() ? v.Elements()[i] : Value::Null(types[i]), types[i]);
      }
      return;
    }
    case Type::Kind::kMap:
      pk.pack_map(static_cast<uint32_t>(v.Attributes().size()));
      for (const auto& [key, e] : v.Attributes()) {
        PackString(pk, key);
        Pack(pk, e, t.element());
      }
      return;
    case Type::Kind::kObject:
      // Exactly the type's attributes, sorted by name (std::map order).
      pk.pack_map(static_cast<uint32_t>(t.attributes().size()));
      for (const auto& [name, attr_type] : t.attributes()) {
        PackString(pk, name);
        auto it = v.Attributes().find(name);
        Pack(pk, it != v.Attributes().end() ? it->second : Value::Null(attr_type), attr_type);
      }
      return;
    case Type::Kind::kDynamic:
      pk.pack_nil();
      return;  // no known value has this type
  }
}

// `slot` is the type the receiver expects here; it differs from the value's
// own type only where the schema says dynamic.
void Pack(Packer& pk, const Value& v, const Type& slot) {
  if (v.IsUnknown()) {
    static const char zero = 0;
    pk.pack_ext(1, 0);
    pk.pack_ext_body(&zero, 1);
    return;
  }
  if (slot.kind() == Type::Kind::kDynamic && v.type().kind() != Type::Kind::kDynamic) {
    const std::string type_json = v.type().ToJSON();
    pk.pack_array(2);
    pk.pack_bin(static_cast<uint32_t>(type_json.size()));
    pk.pack_bin_body(type_json.data(), static_cast<uint32_t>(type_json.size()));
    Pack(pk, v, v.type());
    return;
  }
  if (v.IsNull()) {
    pk.pack_nil();
    return;
  }
  PackKnown(pk, v);
}

}  // namespace

std::string EncodeMsgpack(const Value& value) {
  msgpack::sbuffer buffer;
  Packer pk(buffer);
  Pack(pk, value, value.type());
  return std::string(buffer.data(), buffer.size());
}

}  // namespace tfsdk::schema
