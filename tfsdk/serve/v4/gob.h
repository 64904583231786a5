// The gob wire format of the old host protocol: a generic value tree, type
// descriptions for what we send, and a per-stream encoder and decoder.
//
// A gob stream defines each type once per direction, so an Encoder and a
// Decoder each belong to one stream for its whole life. Values decode into a
// generic tree (structs by field name, interfaces with their registered
// name); mapping to the protocol's structures happens above this layer.
//
// The decoder is bounded: message sizes, nesting depth, the number of type
// definitions and every declared count are checked before anything is sized
// by them; a message's buffer grows only as its bytes arrive; and what a
// value costs once decoded (a tree node is far larger than the byte or two
// it takes on the wire) is charged against a budget per top-level value.
// Decoders may share a MemoryBudget as well, so that many streams at once
// stay bounded too. Malformed input is an error value, never a crash.
//
// Thread safety: a TypeDef and a Value are plain data; an Encoder or a
// Decoder is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::serve::v4::gob {

struct TypeDef;
using TypeRef = std::shared_ptr<const TypeDef>;
using Fields = std::vector<std::pair<std::string, TypeRef>>;

// What we send. The predefined kinds carry the predefined ids 1-8.
struct TypeDef {
  enum class Kind { kBool = 1, kInt, kUint, kFloat, kBytes, kString, kComplex, kInterface,
                    kStruct = 100, kSlice, kMap };
  Kind kind = Kind::kBool;
  std::string name;  // informational, sent for user types when not empty
  Fields fields;     // struct
  TypeRef elem;      // slice, map
  TypeRef key;       // map
};

TypeRef BoolType();
TypeRef IntType();
TypeRef UintType();
TypeRef FloatType();
TypeRef BytesType();
TypeRef StringType();
TypeRef InterfaceType();
TypeRef StructType(std::string name, Fields fields);
TypeRef SliceType(TypeRef elem, std::string name = "");
TypeRef MapType(TypeRef key, TypeRef elem, std::string name = "");

// A decoded (or to-be-encoded) value. For encoding, a kNil struct field is
// a nil pointer, map or interface and is left out, as are zero scalars and
// empty strings and slices; a kMap with no entries is still sent.
struct Value {
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kComplex, kString, kBytes, kList, kMap,
                    kStruct, kInterface };
  Kind kind = Kind::kNil;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  double imag = 0;
  std::string s;               // string, bytes; interface: registered name
  std::vector<Value> items;    // list; map: key, element, key, element...; struct fields; interface: content
  std::vector<std::string> names;  // struct: field names, parallel to items
  TypeRef type;                // interface: the content's type (encoding only)

  static Value Nil() { return Value(); }
  static Value Bool(bool v);
  static Value Int(int64_t v);
  static Value Uint(uint64_t v);
  static Value Float(double v);
  static Value String(std::string v);
  static Value Bytes(std::string v);
  static Value List(std::vector<Value> v);
  static Value EmptyMap();
  static Value Struct();
  static Value Interface(std::string name, TypeRef type, Value content);

  bool IsNil() const { return kind == Kind::kNil; }
  // Struct: adds (or replaces) a field. Returns *this for chaining.
  Value& Set(const std::string& name, Value v);
  // Map: appends an entry.
  void Put(Value key, Value element);
  // Struct field by name; nullptr when absent (omitted on the wire).
  const Value* Field(std::string_view name) const;
  // An interface's content, else the value itself.
  const Value& Unwrapped() const;
  size_t MapSize() const { return items.size() / 2; }
};

struct Limits {
  size_t max_message = 64u << 20;  // bytes of one message
  int max_depth = 64;              // nested values
  size_t max_types = 4096;         // definitions per stream
  // Memory one decoded top-level value may take (tree nodes, strings, field
  // names). The host's largest messages, states and plans of a few MiB,
  // decode to well under a tenth of this.
  size_t max_decoded = 256u << 20;
};

// Memory shared by several decoders (the streams of one server): message
// buffers count against it while they are filled, decoded values while
// they are held. Thread-safe.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t max) : max_(max) {}
  // False, taking nothing, when `n` more would exceed the maximum.
  bool Take(size_t n);
  void Give(size_t n) { used_.fetch_sub(n); }
  size_t max() const { return max_; }
  size_t used() const { return used_.load(); }

 private:
  const size_t max_;
  std::atomic<size_t> used_{0};
};

class Encoder {
 public:
  // Appends one top-level value of type `type` to `out`: first the
  // definitions of every type it needs that this stream has not seen, each
  // in a message of its own, then the value message. Interface contents are
  // defined up front too, so no message is ever split.
  Error Encode(const TypeRef& type, const Value& value, std::string* out);

 private:
  int64_t IdOf(const TypeRef& type) const;
  void Collect(const TypeRef& type, std::vector<TypeRef>* fresh);
  void CollectValue(const TypeRef& type, const Value& value, std::vector<TypeRef>* fresh, int depth);
  std::string Definition(const TypeRef& type) const;

  std::map<const TypeDef*, int64_t> ids_;
  std::vector<TypeRef> keep_;  // keeps every defined type alive so its address stays unique
  int64_t next_id_ = 65;
};

class Decoder {
 public:
  // Reads exactly n bytes into buf; false at end of stream or on failure.
  using ReadFn = std::function<bool(char* buf, size_t n)>;
  // With a `budget`, what this decoder holds counts against it too.
  explicit Decoder(ReadFn read, Limits limits = {}, MemoryBudget* budget = nullptr);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The next top-level value. After an error, broken() tells whether the
  // stream is out of step (end of stream, bad framing) or only that value
  // was bad (its message was consumed whole and decoding can go on).
  Result<Value> Next();
  bool broken() const { return broken_; }
  bool at_eof() const { return eof_; }
  // The budget charge of the value Next last returned: it is given back
  // when the handle (and its copies) is gone. Not taken, it is given back
  // by the next call of Next.
  std::shared_ptr<void> TakeHold();

  struct State;  // the type table and the current message (implementation detail)

 private:
  ReadFn read_;
  Limits limits_;
  MemoryBudget* budget_;
  std::unique_ptr<State> state_;
  std::shared_ptr<void> hold_;
  bool broken_ = false;
  bool eof_ = false;
};

// Single encodings, for tests and the decoder's own use.
void AppendUint(std::string* out, uint64_t v);
void AppendInt(std::string* out, int64_t v);
void AppendFloat(std::string* out, double v);

}  // namespace tfsdk::serve::v4::gob
