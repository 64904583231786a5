// Type-driven msgpack decoding of values.
#include <cmath>
#include <exception>

#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/msgpack_reader.h"
#include "tfsdk/schema/value_path.h"

namespace tfsdk::schema {
namespace {

using internal::MsgpackItem;
using internal::MsgpackReader;
using internal::ValuePath;
using F = MsgpackItem::Family;

// Refinement payloads larger than this are refused, as the host does.
constexpr size_t kMaxRefinementBytes = 1024;

// One instance decodes one buffer, with the wanted Type steering the walk: Decode reads an item
// and hands containers to the helpers, which call Decode again for their entries. The reader's
// position and path_ are shared by the whole recursion, so entries have to be read in wire order.
// The first error is passed straight up and ends the decode, since the reader is not moved to a
// point where it could resume.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : reader_(bytes) {}

  Result<Value> DecodeAll(const Type& type) {
    Result<Value> v = Decode(type, 0);
    if (!v) return v;
    // One buffer holds exactly one value. The bytes c0 c0 decode as a null, then fail here with 1
    // byte left.
    if (reader_.remaining() != 0) {
      return Error::New("unexpected data after the value (" + std::to_string(reader_.remaining()) +
                        " bytes)");
    }
    return v;
  }

 private:
  // Meaningful only right after a reader_ call returned false, because that is when the reader
  // sets its message.
  Error ReaderError() const { return path_.Fail(reader_.error()); }
  Error Required(const Type& type, const MsgpackItem& item) const {
    return path_.Fail(std::string(KindName(type.kind())) + " required, got msgpack " +
                      internal::MsgpackFamilyName(item.family));
  }

  // Nil and extensions are handled before the type is looked at, since a null or an unknown may
  // stand in for a value of any type. The helpers below therefore never see those two families.
  Result<Value> Decode(const Type& type, size_t depth) {
    // The outermost value has depth 0, and each container or dynamic wrapper adds one. The check
    // comes before the read, so it bounds the recursion even when a dynamic slot brings in further
    // types from the input.
    if (depth > internal::kMaxValueDepth) return path_.Fail("value nested too deeply");
    MsgpackItem item;
    if (!reader_.Next(item)) return ReaderError();
    if (item.family == F::kNil) return Value::Null(type);
    if (item.family == F::kExt) {
      // An Error tests true when it holds a failure; the empty Error() from CheckUnknown means the
      // extension is acceptable.
      if (Error err = CheckUnknown(item)) return err;
      return Value::Unknown(type);
    }
    switch (type.kind()) {
      case Type::Kind::kString:
        // Both str and bin are taken as strings. The payload is copied, so the value does not
        // point into the input buffer.
        if (item.family != F::kStr && item.family != F::kBin) return Required(type, item);
        return Value::String(std::string(item.bytes));
      case Type::Kind::kNumber:
        return DecodeNumber(type, item);
      case Type::Kind::kBool:
        if (item.family != F::kBool) return Required(type, item);
        return Value::Bool(item.boolean);
      case Type::Kind::kList:
      case Type::Kind::kSet:
      case Type::Kind::kTuple:
        return DecodeSequence(type, item, depth);
      case Type::Kind::kMap:
        return DecodeMap(type, item, depth);
      case Type::Kind::kObject:
        return DecodeObject(type, item, depth);
      case Type::Kind::kDynamic:
        return DecodeDynamic(item, depth);
    }
    return Required(type, item);
  }

  // Every extension is an unknown value. Only refinement payloads are looked
  // into, and only to make sure they are well formed; the refinements
  // themselves are dropped.
  Error CheckUnknown(const MsgpackItem& item) const {
    // A payload of at most one byte carries no refinements. The encoder's own unknown, type 0 with
    // a single zero byte, leaves here.
    if (item.bytes.size() <= 1 || item.ext_type != 12) return Error();
    if (item.bytes.size() > kMaxRefinementBytes) {
      return path_.Fail("unknown value refinements too long (" + std::to_string(item.bytes.size()) +
                        " bytes)");
    }
    // A separate reader confined to the payload keeps its position and errors apart from reader_,
    // which has already moved past the whole extension.
    MsgpackReader payload(item.bytes);
    MsgpackItem map;
    auto bad = [&] { return path_.Fail("invalid unknown value refinements"); };
    if (!payload.Next(map) || map.family != F::kMap) return bad();
    for (uint32_t i = 0; i < map.length; ++i) {
      MsgpackItem key;
      if (!payload.Next(key) || (key.family != F::kUint && key.family != F::kInt)) return bad();
      // Starts at depth 1 because the skipped value sits inside the map. For 81 01 c2 the loop
      // reads key 1, skips false, and nothing remains.
      if (!payload.Skip(1)) return bad();
    }
    if (payload.remaining() != 0) return bad();
    return Error();
  }

  Result<Value> DecodeNumber(const Type& type, const MsgpackItem& item) {
    switch (item.family) {
      case F::kUint:
        if (item.uint <= static_cast<uint64_t>(INT64_MAX)) {
          return Value::Int(static_cast<int64_t>(item.uint));
        }
        // For example 2^63, 9223372036854775808, does not fit int64_t and is kept as text. The
        // result is dereferenced unchecked because FromText accepts plain digits, here at most 20
        // of them.
        return Value::Num(*Number::FromText(std::to_string(item.uint)));
      case F::kInt:
        return Value::Int(item.sint);
      case F::kFloat32:
      case F::kFloat64:
        // Only NaN is refused; infinities pass and become float values.
        if (std::isnan(item.real)) return path_.Fail("NaN is not a number");
        return Value::Float(item.real);
      case F::kStr: {
        // Text keeps decimals exact: "0.1" is never rounded through a double, and "1e3" is stored
        // as "1000". Unlike strings, numbers are not accepted as bin.
        Result<Number> n = Number::FromText(item.bytes);
        if (!n) return path_.Fail(n.error().message());
        return Value::Num(*n);
      }
      default:
        return Required(type, item);
    }
  }

  Result<Value> DecodeSequence(const Type& type, const MsgpackItem& item, size_t depth) {
    if (item.family != F::kArray) return Required(type, item);
    const bool tuple = type.kind() == Type::Kind::kTuple;
    // Must precede the loop, which indexes the type's elements by the count taken from the input.
    if (tuple && item.length != type.elements().size()) {
      return path_.Fail("a tuple of " + std::to_string(type.elements().size()) +
                        " elements is required (" + std::to_string(item.length) + " given)");
    }
    std::vector<Value> elements;
    elements.reserve(item.length);  // bounded by the remaining input
    for (uint32_t i = 0; i < item.length; ++i) {
      path_.PushIndex(i);
      Result<Value> e = Decode(tuple ? type.elements()[i] : type.element(), depth + 1);
      // Popped before the error test so the path stays balanced on both outcomes; a nested failure
      // has already built its message by then.
      path_.Pop();
      if (!e) return e;
      elements.push_back(std::move(*e));
    }
    if (tuple) return Value::Tuple(type, std::move(elements));
    if (type.kind() == Type::Kind::kSet) return Value::Set(type.element(), std::move(elements));
    return Value::List(type.element(), std::move(elements));
  }

  // Reads a key directly rather than through Decode, so a nil or unknown key is an error. `what`
  // only words the message.
  Result<std::string> DecodeKey(const char* what) {
    MsgpackItem key;
    if (!reader_.Next(key)) return ReaderError();
    if (key.family != F::kStr && key.family != F::kBin) {
      return path_.Fail(std::string(what) + " keys must be strings, got msgpack " +
                        internal::MsgpackFamilyName(key.family));
    }
    return std::string(key.bytes);
  }

  Result<Value> DecodeMap(const Type& type, const MsgpackItem& item, size_t depth) {
    if (item.family != F::kMap) return Required(type, item);
    std::map<std::string, Value> elements;
    for (uint32_t i = 0; i < item.length; ++i) {
      Result<std::string> key = DecodeKey("map");
      if (!key) return key.error();
      // Tested before the value is decoded. Without it emplace would silently keep the first entry
      // and drop the second.
      if (elements.count(*key)) return path_.Fail("duplicate map key \"" + *key + "\"");
      path_.PushKey(*key);
      Result<Value> e = Decode(type.element(), depth + 1);
      path_.Pop();
      if (!e) return e;
      elements.emplace(std::move(*key), std::move(*e));
    }
    return Value::Map(type.element(), std::move(elements));
  }

  Result<Value> DecodeObject(const Type& type, const MsgpackItem& item, size_t depth) {
    if (item.family != F::kMap) return Required(type, item);
    const auto& attr_types = type.attributes();
    // An equal count, together with the unknown-name and duplicate tests in the loop, proves that
    // every attribute is present. With attributes a and b, the input {a, a} passes here but fails
    // on the second a. An unset attribute must therefore be sent as nil, not left out.
    if (item.length != attr_types.size()) {
      return path_.Fail("an object with " + std::to_string(attr_types.size()) +
                        " attributes is required (" + std::to_string(item.length) + " given)");
    }
    std::map<std::string, Value> attrs;
    for (uint32_t i = 0; i < item.length; ++i) {
      Result<std::string> key = DecodeKey("object");
      if (!key) return key.error();
      auto it = attr_types.find(*key);
      if (it == attr_types.end()) return path_.Fail("unsupported attribute \"" + *key + "\"");
      if (attrs.count(*key)) return path_.Fail("duplicate attribute \"" + *key + "\"");
      path_.PushAttribute(*key);
      // The attribute's own type drives the decode, so entries may arrive in any order.
      Result<Value> a = Decode(it->second, depth + 1);
      path_.Pop();
      if (!a) return a;
      attrs.emplace(std::move(*key), std::move(*a));
    }
    return Value::Object(type, std::move(attrs));
  }

  // A value of a dynamic slot travels as [type JSON as bin, value].
  Result<Value> DecodeDynamic(const MsgpackItem& item, size_t depth) {
    // A bare nil or extension in a dynamic slot was already turned into a null or unknown of
    // dynamic type by Decode, so only the two-entry wrapper is valid here.
    if (item.family != F::kArray || item.length != 2) {
      return path_.Fail("dynamic value must be a [type, value] array, got msgpack " +
                        std::string(internal::MsgpackFamilyName(item.family)));
    }
    MsgpackItem type_item;
    if (!reader_.Next(type_item)) return ReaderError();
    if (type_item.family != F::kBin && type_item.family != F::kStr) {
      return path_.Fail("dynamic value type must be bin, got msgpack " +
                        std::string(internal::MsgpackFamilyName(type_item.family)));
    }
    // The type has to be parsed first, because the second entry can only be read once its type is
    // known.
    Result<Type> type = Type::FromJSON(type_item.bytes);
    if (!type) return path_.Fail("dynamic value: " + type.error().message());
    // The embedded type may itself be dynamic and lead to another wrapper, so this level counts
    // towards the depth limit too.
    return Decode(*type, depth + 1);
  }

  // Holds only a view: the caller's bytes must stay alive until DecodeAll returns.
  MsgpackReader reader_;
  // Where the walk currently stands inside the value, used to build errors. Each push is matched
  // by a pop once the nested Decode returns.
  ValuePath path_;
};

}  // namespace

// Each call builds a fresh Decoder, so no position or path carries over between calls.
Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  try {
    return Decoder(bytes).DecodeAll(type);
  } catch (const std::exception& ex) {  // allocation failure only
    return Error::New(std::string("msgpack decoding failed: ") + ex.what());
  }
}

}  // namespace tfsdk::schema
