// Gob encoding: values, type definitions sent once per stream, the struct
// field omission rules and interface values in their unsplit form.
#include <bit>
#include <cstring>
#include <set>

#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve::v4::gob {
namespace {

// Builds type descriptions and values, and writes them as gob messages. Encoder::Encode first
// walks the type and then the value to give every new user type an id, turns each into a
// definition message, and last lets ValueWriter write the value, guided by the type. The writer
// looks ids up through the encoder, so collecting must come before writing. Encoder state lasts
// for the stream: a type is recognised by its address, and one already sent is not defined again.
// Output is gathered aside and appended only when all of it succeeded.
TypeRef Predefined(TypeDef::Kind kind) {
  auto t = std::make_shared<TypeDef>();
  t->kind = kind;
  return t;
}

// Rests on the numbering of TypeDef::Kind: predefined kinds are 1 to 8 and equal their wire ids,
// while user kinds start at 100.
bool IsPredefined(const TypeDef& t) { return static_cast<int>(t.kind) <= 8; }

// Deepest value nesting we write; our own values never come close.
constexpr int kMaxEncodeDepth = 256;

}  // namespace

// Each function returns one shared object per kind, created on first use; initialising a
// function-local static is thread-safe in C++.
#define TFSDK_GOB_PREDEFINED(fn, kind)            \
  TypeRef fn() {                                  \
    static const TypeRef t = Predefined(TypeDef::Kind::kind); \
    return t;                                     \
  }
TFSDK_GOB_PREDEFINED(BoolType, kBool)
TFSDK_GOB_PREDEFINED(IntType, kInt)
TFSDK_GOB_PREDEFINED(UintType, kUint)
TFSDK_GOB_PREDEFINED(FloatType, kFloat)
TFSDK_GOB_PREDEFINED(BytesType, kBytes)
TFSDK_GOB_PREDEFINED(StringType, kString)
TFSDK_GOB_PREDEFINED(InterfaceType, kInterface)
#undef TFSDK_GOB_PREDEFINED

TypeRef StructType(std::string name, Fields fields) {
  // Every call makes a distinct object, and an Encoder tells user types apart by address. Build a
  // type once and share it, as two equal copies get two ids and two definitions on the wire.
  auto t = std::make_shared<TypeDef>();
  t->kind = TypeDef::Kind::kStruct;
  t->name = std::move(name);
  t->fields = std::move(fields);
  return t;
}

TypeRef SliceType(TypeRef elem, std::string name) {
  auto t = std::make_shared<TypeDef>();
  t->kind = TypeDef::Kind::kSlice;
  t->name = std::move(name);
  t->elem = std::move(elem);
  return t;
}

TypeRef MapType(TypeRef key, TypeRef elem, std::string name) {
  auto t = std::make_shared<TypeDef>();
  t->kind = TypeDef::Kind::kMap;
  t->name = std::move(name);
  t->key = std::move(key);
  t->elem = std::move(elem);
  return t;
}

Value Value::Bool(bool v) {
  Value x;
  x.kind = Kind::kBool;
  x.b = v;
  return x;
}
Value Value::Int(int64_t v) {
  Value x;
  x.kind = Kind::kInt;
  x.i = v;
  return x;
}
Value Value::Uint(uint64_t v) {
  Value x;
  x.kind = Kind::kUint;
  x.u = v;
  return x;
}
Value Value::Float(double v) {
  Value x;
  x.kind = Kind::kFloat;
  x.f = v;
  return x;
}
Value Value::String(std::string v) {
  Value x;
  x.kind = Kind::kString;
  x.s = std::move(v);
  return x;
}
Value Value::Bytes(std::string v) {
  Value x;
  x.kind = Kind::kBytes;
  x.s = std::move(v);
  return x;
}
Value Value::List(std::vector<Value> v) {
  Value x;
  x.kind = Kind::kList;
  x.items = std::move(v);
  return x;
}
Value Value::EmptyMap() {
  Value x;
  x.kind = Kind::kMap;
  return x;
}
Value Value::Struct() {
  Value x;
  x.kind = Kind::kStruct;
  return x;
}
Value Value::Interface(std::string name, TypeRef type, Value content) {
  Value x;
  x.kind = Kind::kInterface;
  x.s = std::move(name);
  x.type = std::move(type);
  x.items.push_back(std::move(content));
  return x;
}

// Names are searched one by one, which keeps them unique and in insertion order. The kind is not
// changed, so start from Value::Struct(); Field finds nothing in any other kind.
Value& Value::Set(const std::string& name, Value v) {
  for (size_t n = 0; n < names.size(); ++n) {
    if (names[n] == name) {
      items[n] = std::move(v);
      return *this;
    }
  }
  names.push_back(name);
  items.push_back(std::move(v));
  return *this;
}

// Sets the kind, so a nil Value becomes a map with its first entry. Keys are not compared: putting
// the same key twice keeps both entries.
void Value::Put(Value key, Value element) {
  kind = Kind::kMap;
  items.push_back(std::move(key));
  items.push_back(std::move(element));
}

// The pointer refers into items, so adding a field with Set afterwards may invalidate it.
const Value* Value::Field(std::string_view name) const {
  if (kind != Kind::kStruct) return nullptr;
  for (size_t n = 0; n < names.size() && n < items.size(); ++n) {
    if (names[n] == name) return &items[n];
  }
  return nullptr;
}

// Removes one interface layer only. The result refers to this value or its content and must not be
// kept longer than the value.
const Value& Value::Unwrapped() const {
  if (kind == Kind::kInterface && !items.empty()) return items[0];
  return *this;
}

void AppendUint(std::string* out, uint64_t v) {
  if (v < 128) {
    out->push_back(static_cast<char>(v));
    return;
  }
  unsigned char buf[8];
  int n = 0;
  // Collects the bytes lowest first and then writes them in reverse, after the negated count. 300
  // is 012C hex: buf holds 2C 01, n is 2, and the output is FE 01 2C.
  for (uint64_t x = v; x != 0; x >>= 8) buf[n++] = static_cast<unsigned char>(x & 0xff);
  out->push_back(static_cast<char>(-n));
  for (int k = n - 1; k >= 0; --k) out->push_back(static_cast<char>(buf[k]));
}

void AppendInt(std::string* out, int64_t v) {
  // Moves the sign into the low bit: 3 becomes 6, and -3 becomes (2 << 1) | 1 = 5. Working on
  // unsigned values keeps the shift defined over the whole range, including the smallest int64_t.
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  AppendUint(out, u);
}

void AppendFloat(std::string* out, double v) {
  // Reversing the bytes turns the zero low bytes of common values into leading zeros, which
  // AppendUint drops. 1.0 takes three bytes, FE F0 3F, instead of nine.
  AppendUint(out, __builtin_bswap64(std::bit_cast<uint64_t>(v)));
}

namespace {

void AppendString(std::string* out, std::string_view s) {
  AppendUint(out, s.size());
  out->append(s);
}

// Whether a struct field of this value is left out (Go's zero-value rule).
bool Omitted(const TypeDef& t, const Value& v) {
  // Tested before the type is looked at, so a nil value is left out whatever the field's declared
  // type.
  if (v.IsNil()) return true;
  switch (t.kind) {
    case TypeDef::Kind::kBool: return !v.b;
    case TypeDef::Kind::kInt: return v.i == 0;
    case TypeDef::Kind::kUint: return v.u == 0;
    case TypeDef::Kind::kFloat: return v.f == 0;
    case TypeDef::Kind::kComplex: return v.f == 0 && v.imag == 0;
    case TypeDef::Kind::kString:
    case TypeDef::Kind::kBytes: return v.s.empty();
    case TypeDef::Kind::kSlice: return v.items.empty();
    default: return false;  // structs, non-nil maps and interfaces are always sent
  }
}

class ValueWriter {
 public:
  explicit ValueWriter(const Encoder* enc, std::function<int64_t(const TypeRef&)> id)
      : id_(std::move(id)) {
    (void)enc;
  }

  // The type decides which member of v is written, and v.kind is not compared with it, so the
  // caller must keep the two in agreement. Zero values are written in full here; leaving them out
  // is up to WriteStruct, because list elements and map entries have no number to show a gap.
  Error Write(const TypeRef& t, const Value& v, std::string* out, int depth) {
    if (depth > kMaxEncodeDepth) return Error::New("gob: value nested too deeply");
    switch (t->kind) {
      case TypeDef::Kind::kBool: AppendUint(out, v.b ? 1 : 0); return {};
      case TypeDef::Kind::kInt: AppendInt(out, v.i); return {};
      case TypeDef::Kind::kUint: AppendUint(out, v.u); return {};
      case TypeDef::Kind::kFloat: AppendFloat(out, v.f); return {};
      case TypeDef::Kind::kComplex:
        AppendFloat(out, v.f);
        AppendFloat(out, v.imag);
        return {};
      case TypeDef::Kind::kString:
      case TypeDef::Kind::kBytes: AppendString(out, v.s); return {};
      case TypeDef::Kind::kInterface: return WriteInterface(v, out, depth);
      case TypeDef::Kind::kStruct: return WriteStruct(t, v, out, depth);
      case TypeDef::Kind::kSlice:
        AppendUint(out, v.items.size());
        for (const Value& e : v.items) {
          // A nil here would otherwise come out as a struct with no fields set, which the receiver
          // could not tell from a real empty element.
          if (e.IsNil() && t->elem->kind == TypeDef::Kind::kStruct) {
            return Error::New("gob: nil element in a slice");
          }
          if (Error err = Write(t->elem, e, out, depth + 1)) return err;
        }
        return {};
      case TypeDef::Kind::kMap:
        AppendUint(out, v.MapSize());
        // The bound skips a key without an element, in line with MapSize(): five items give a
        // count of 2 and two written pairs.
        for (size_t n = 0; n + 1 < v.items.size(); n += 2) {
          if (Error err = Write(t->key, v.items[n], out, depth + 1)) return err;
          if (Error err = Write(t->elem, v.items[n + 1], out, depth + 1)) return err;
        }
        return {};
    }
    return Error::New("gob: unknown type kind");
  }

  Error WriteStruct(const TypeRef& t, const Value& v, std::string* out, int depth) {
    // Number of the last field sent, with -1 before the first so that no delta is zero, which
    // would end the struct. Sending fields 0 and 2 of three writes the deltas 1 and 2.
    int64_t last = -1;
    for (size_t n = 0; n < t->fields.size(); ++n) {
      const auto& [name, ft] = t->fields[n];
      // Fields go out in the order of the type, not of the value, since deltas can only move
      // forward. A name in the value that the type lacks is not sent.
      const Value* fv = v.Field(name);
      if (fv == nullptr || Omitted(*ft, *fv)) continue;
      AppendUint(out, static_cast<uint64_t>(static_cast<int64_t>(n) - last));
      last = static_cast<int64_t>(n);
      if (Error err = Write(ft, *fv, out, depth + 1)) return err;
    }
    out->push_back('\0');
    return {};
  }

  Error WriteInterface(const Value& v, std::string* out, int depth) {
    if (v.IsNil() || v.kind != Value::Kind::kInterface || v.items.empty() || !v.type) {
      // The zero is an empty name, which stands for a nil interface and ends the encoding.
      AppendUint(out, 0);
      return {};
    }
    AppendString(out, v.s);
    AppendInt(out, id_(v.type));
    // Built separately because its length goes in front of it. The zero marker of a non-struct
    // counts towards that length: the integer 5 gives the content 00 0A and length 2.
    std::string content;
    if (v.type->kind != TypeDef::Kind::kStruct) content.push_back('\0');
    if (Error err = Write(v.type, v.items[0], &content, depth + 1)) return err;
    AppendUint(out, content.size());
    out->append(content);
    return {};
  }

 private:
  std::function<int64_t(const TypeRef&)> id_;
};

void AppendMessage(std::string* out, const std::string& body) {
  AppendUint(out, body.size());
  out->append(body);
}

}  // namespace

int64_t Encoder::IdOf(const TypeRef& type) const {
  if (IsPredefined(*type)) return static_cast<int64_t>(type->kind);
  auto it = ids_.find(type.get());
  // Zero means the type was never collected. It belongs to no type, as predefined ids start at 1
  // and user ids at 65.
  return it == ids_.end() ? 0 : it->second;
}

void Encoder::Collect(const TypeRef& type, std::vector<TypeRef>* fresh) {
  if (!type || IsPredefined(*type) || ids_.count(type.get())) return;
  // The id is recorded before the members are visited, which ends the recursion if a type leads
  // back to itself and collects a type shared by several fields once. A new slice of a new struct
  // gets 65 and its struct 66.
  ids_[type.get()] = next_id_++;
  keep_.push_back(type);
  fresh->push_back(type);
  for (const auto& f : type->fields) Collect(f.second, fresh);
  if (type->key) Collect(type->key, fresh);
  if (type->elem) Collect(type->elem, fresh);
}

// An interface's type does not say what it holds, so only a walk of the value finds the concrete
// types. Depth advances in step with ValueWriter::Write, so anything cut off here that Write would
// reach makes Write fail as well, and no value goes out with an unassigned id.
void Encoder::CollectValue(const TypeRef& type, const Value& value, std::vector<TypeRef>* fresh,
                           int depth) {
  if (!type || depth > kMaxEncodeDepth) return;
  switch (type->kind) {
    case TypeDef::Kind::kInterface:
      // The same conditions under which WriteInterface sends content; otherwise it writes a nil
      // and needs no type id.
      if (value.kind == Value::Kind::kInterface && value.type && !value.items.empty()) {
        Collect(value.type, fresh);
        CollectValue(value.type, value.items[0], fresh, depth + 1);
      }
      return;
    case TypeDef::Kind::kStruct:
      for (const auto& [name, ft] : type->fields) {
        if (const Value* fv = value.Field(name)) CollectValue(ft, *fv, fresh, depth + 1);
      }
      return;
    case TypeDef::Kind::kSlice:
      for (const Value& e : value.items) CollectValue(type->elem, e, fresh, depth + 1);
      return;
    case TypeDef::Kind::kMap:
      for (size_t n = 0; n + 1 < value.items.size(); n += 2) {
        CollectValue(type->key, value.items[n], fresh, depth + 1);
        CollectValue(type->elem, value.items[n + 1], fresh, depth + 1);
      }
      return;
    default:
      return;
  }
}

std::string Encoder::Definition(const TypeRef& t) const {
  std::string body;
  // The negative id marks the message as a definition; a value message starts with the positive
  // one.
  AppendInt(&body, -IdOf(t));
  // CommonType: Name (omitted when empty), Id.
  auto common = [&](std::string* out) {
    if (!t->name.empty()) {
      AppendUint(out, 1);
      AppendString(out, t->name);
      AppendUint(out, 1);
    } else {
      // The delta 2 jumps from -1 straight to field 1, the id, when there is no name to send as
      // field 0.
      AppendUint(out, 2);
    }
    AppendInt(out, IdOf(t));
    out->push_back('\0');
  };
  // The literal numbers are field deltas, one more than the field number when they come first in a
  // struct. An unnamed slice of strings with id 65 gives FF 81, 02, 01, 02 FF 82 00, 01 0C, 00,
  // 00: negative id, slice field, common part, element id 6 and two terminators.
  switch (t->kind) {
    case TypeDef::Kind::kSlice:
      AppendUint(&body, 2);  // wireType.SliceT
      AppendUint(&body, 1);
      common(&body);
      AppendUint(&body, 1);
      AppendInt(&body, IdOf(t->elem));
      body.push_back('\0');
      break;
    case TypeDef::Kind::kMap:
      AppendUint(&body, 4);  // wireType.MapT
      AppendUint(&body, 1);
      common(&body);
      AppendUint(&body, 1);
      AppendInt(&body, IdOf(t->key));
      AppendUint(&body, 1);
      AppendInt(&body, IdOf(t->elem));
      body.push_back('\0');
      break;
    default:                 // struct
      AppendUint(&body, 3);  // wireType.StructT
      AppendUint(&body, 1);
      common(&body);
      // An empty field list is left out altogether, following the rule for empty slices in
      // structs.
      if (!t->fields.empty()) {
        AppendUint(&body, 1);
        AppendUint(&body, t->fields.size());
        for (const auto& [name, ft] : t->fields) {
          AppendUint(&body, 1);
          AppendString(&body, name);
          AppendUint(&body, 1);
          AppendInt(&body, IdOf(ft));
          body.push_back('\0');
        }
      }
      body.push_back('\0');
      break;
  }
  body.push_back('\0');  // end of wireType
  return body;
}

Error Encoder::Encode(const TypeRef& type, const Value& value, std::string* out) {
  std::vector<TypeRef> fresh;
  Collect(type, &fresh);
  CollectValue(type, value, &fresh, 0);
  std::string result;
  // All definitions go ahead of the value, so their order among themselves does not matter and one
  // may name the id of a later one.
  for (const TypeRef& t : fresh) AppendMessage(&result, Definition(t));
  std::string body;
  AppendInt(&body, IdOf(type));
  // A top-level value that is not a struct carries a zero marker byte, which ValueReader::TopLevel
  // expects.
  if (type->kind != TypeDef::Kind::kStruct) body.push_back('\0');
  ValueWriter writer(this, [this](const TypeRef& t) { return IdOf(t); });
  if (Error err = writer.Write(type, value, &body, 0)) {
    // Forgetting the ids makes the next Encode define these types again; otherwise it would use
    // ids the receiver has never seen. The numbers are not reused, so ids may have gaps, and out
    // is still untouched.
    for (const TypeRef& t : fresh) ids_.erase(t.get());  // nothing was sent
    return err;
  }
  AppendMessage(&result, body);
  out->append(result);
  return {};
}

}  // namespace tfsdk::serve::v4::gob
