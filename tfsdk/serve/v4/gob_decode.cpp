// Gob decoding into the generic value tree: per-stream type definitions,
// structs by wire field list, interface values (with definitions inside
// them and their continuation into the next message), all bounded.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve::v4::gob {
namespace {

// Turns the bytes of one gob stream into Value trees, one top-level value per call of
// Decoder::Next. Next loads a length-prefixed message into State::buf, files definitions (negative
// ids) in State::types, and passes the first message with a non-negative id to ValueReader, which
// recurses by type id. Both work on the same State: when an interface value runs past its message,
// the reader calls back into Next's loader and the whole recursion goes on in the new buffer. Ids
// named inside a definition are looked up only when a value is decoded, so a type may refer to one
// defined later.
struct WireType {
  enum class Kind { kNone, kArray, kSlice, kStruct, kMap, kEncoder };
  Kind kind = Kind::kNone;
  std::string name;
  // Type id of the element for arrays, slices and maps; like key and the ids in fields, it is
  // resolved by Decode, not when the definition is read.
  int64_t elem = 0;
  int64_t key = 0;
  int64_t len = 0;
  std::vector<std::pair<std::string, int64_t>> fields;
};

constexpr int64_t kFirstUserId = 64;
// A message's buffer grows by at most what has already arrived (and by this
// much at first), so an announced length costs memory only once it is sent.
constexpr size_t kFirstChunk = 64 * 1024;
// A buffer larger than this is given back after its message (smaller ones
// stay for the stream's next messages, outside any budget).
constexpr size_t kKeptBuffer = 64 * 1024;
// Shared budgets are taken from in steps of this much.
constexpr size_t kBudgetStep = 256 * 1024;

Error Bad(const std::string& what) { return Error::New("gob: " + what); }

}  // namespace

struct Decoder::State {
  std::map<int64_t, WireType> types;
  std::string buf;
  size_t pos = 0;
  size_t decoded = 0;  // memory charged to the value being decoded
  MemoryBudget* budget = nullptr;
  size_t reserved = 0;  // taken from the budget for the value being decoded

  // Makes sure the budget covers `total` bytes for this value.
  Error Reserve(size_t total) {
    if (!budget || total <= reserved) return {};
    const size_t more = std::max(total - reserved, kBudgetStep);
    if (!budget->Take(more)) {
      return Error::New("gob: no memory to spare for this message now (the plug-in's " +
                        std::to_string(budget->max() >> 20) +
                        " MiB for values being received "
                        "is in use)");
    }
    reserved += more;
    return {};
  }
};

namespace {

// Decoding one value out of the current message (and, for interfaces,
// the messages that continue it).
class ValueReader {
 public:
  ValueReader(Decoder::State* st, const Limits& limits, std::function<Error()> next_message)
      : st_(*st), limits_(limits), next_message_(std::move(next_message)) {}

  size_t remaining() const { return st_.buf.size() - st_.pos; }

  // Counts `bytes` of decoded memory against the value's budget.
  Error Charge(size_t bytes) {
    st_.decoded += bytes;
    if (st_.decoded > limits_.max_decoded) {
      return Bad("the value takes more than " + std::to_string(limits_.max_decoded >> 20) +
                 " MiB of memory once decoded");
    }
    return st_.Reserve(st_.decoded + st_.buf.size());
  }

  // A string's heap block with the allocator's own header (short strings
  // live inside the object).
  static size_t HeapOf(const std::string& s) { return s.size() < 16 ? 0 : s.size() + 17; }

  // A byte below 128 is the value itself; otherwise it is the negated count of big-endian bytes
  // that follow. FE 01 00 gives n = 256 - 254 = 2 and the value 256.
  Error Uint(uint64_t* out) {
    if (remaining() < 1) return Bad("unexpected end of message");
    auto b = static_cast<unsigned char>(st_.buf[st_.pos++]);
    if (b < 128) {
      *out = b;
      return {};
    }
    int n = 256 - b;
    if (n > 8) return Bad("invalid unsigned integer length");
    if (remaining() < static_cast<size_t>(n)) return Bad("unexpected end of message");
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(st_.buf[st_.pos++]);
    *out = v;
    return {};
  }

  Error Int(int64_t* out) {
    uint64_t u = 0;
    if (Error err = Uint(&u)) return err;
    *out = (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
    return {};
  }

  Error Str(std::string* out) {
    uint64_t n = 0;
    if (Error err = Uint(&n)) return err;
    // Checked before the copy, so a false length can neither size the string nor move pos past the
    // end.
    if (n > remaining()) return Bad("string length exceeds the message");
    out->assign(st_.buf, st_.pos, n);
    st_.pos += n;
    return {};
  }

  // Field numbers of a struct encoding, in order, until its terminator.
  Error Fields(size_t count, const std::function<Error(size_t)>& each) {
    // Numbers are sent as differences from the previous field, starting at -1. With count 3, the
    // deltas 1, 2, 0 visit fields 0 and 2 and stop; field 1 was left out by the sender. The
    // callback must consume exactly its field's bytes, or the next delta is read from the wrong
    // place.
    int64_t field = -1;
    while (true) {
      uint64_t delta = 0;
      if (Error err = Uint(&delta)) return err;
      if (delta == 0) return {};
      // The delta is compared with count first, so the cast and the addition after it work on
      // small numbers and cannot overflow.
      if (delta > count || field + static_cast<int64_t>(delta) >= static_cast<int64_t>(count)) {
        return Bad("field number out of range");
      }
      field += static_cast<int64_t>(delta);
      if (Error err = each(static_cast<size_t>(field))) return err;
    }
  }

  Error Common(WireType* t) {
    return Fields(2, [&](size_t f) -> Error {
      if (f == 0) return Str(&t->name);
      // The id repeated inside the definition is read only to step over it; the table is keyed by
      // the id that opened the definition.
      int64_t id = 0;
      return Int(&id);
    });
  }

  // A wireType value (the body of a definition message).
  Error Definition(WireType* t) {
    return Fields(7, [&](size_t f) -> Error {
      // The field number selects the kind, so exactly one field may be present. A second one would
      // mix two kinds in the same WireType.
      if (t->kind != WireType::Kind::kNone) return Bad("type definition with two kinds");
      switch (f) {
        case 0:
          t->kind = WireType::Kind::kArray;
          return Fields(3, [&](size_t g) -> Error {
            if (g == 0) return Common(t);
            return Int(g == 1 ? &t->elem : &t->len);
          });
        case 1:
          t->kind = WireType::Kind::kSlice;
          return Fields(2, [&](size_t g) -> Error { return g == 0 ? Common(t) : Int(&t->elem); });
        case 2:
          t->kind = WireType::Kind::kStruct;
          return Fields(2, [&](size_t g) -> Error {
            if (g == 0) return Common(t);
            uint64_t n = 0;
            if (Error err = Uint(&n)) return err;
            // Each entry takes at least its terminator byte, so a count above the bytes left
            // cannot be genuine and is refused before the loop starts.
            if (n > remaining()) return Bad("field list longer than the message");
            for (uint64_t k = 0; k < n; ++k) {
              std::pair<std::string, int64_t> field;
              Error err = Fields(2, [&](size_t h) -> Error {
                return h == 0 ? Str(&field.first) : Int(&field.second);
              });
              if (err) return err;
              t->fields.push_back(std::move(field));
            }
            return {};
          });
        case 3:
          t->kind = WireType::Kind::kMap;
          return Fields(3, [&](size_t g) -> Error {
            if (g == 0) return Common(t);
            return Int(g == 1 ? &t->key : &t->elem);
          });
        // Fields 4 to 6 are the types that encode themselves. They are treated alike, since their
        // values all arrive as one counted run of bytes.
        default:
          t->kind = WireType::Kind::kEncoder;
          return Fields(1, [&](size_t) { return Common(t); });
      }
    });
  }

  Error Define(int64_t id) {
    if (id < kFirstUserId) return Bad("type id " + std::to_string(id) + " is reserved");
    if (st_.types.count(id)) return Bad("duplicate type received");
    if (st_.types.size() >= limits_.max_types) return Bad("too many type definitions");
    // Parsed into a local and stored only once complete, so a failed definition leaves no
    // half-filled entry and its id stays free.
    WireType t;
    if (Error err = Definition(&t)) return err;
    if (t.kind == WireType::Kind::kNone) return Bad("empty type definition");
    st_.types.emplace(id, std::move(t));
    return {};
  }

  bool IsStruct(int64_t id) const {
    auto it = st_.types.find(id);
    // An unknown id counts as not a struct; TopLevel then expects the marker, and Decode reports
    // the unknown id.
    return it != st_.types.end() && it->second.kind == WireType::Kind::kStruct;
  }

  // A top-level value (or an interface's content): the singleton marker
  // before anything that is not a struct.
  Error TopLevel(int64_t id, Value* out, int depth) {
    if (Error err = Charge(sizeof(Value))) return err;
    if (!IsStruct(id)) {
      uint64_t marker = 0;
      if (Error err = Uint(&marker)) return err;
      if (marker != 0) return Bad("missing singleton marker");
    }
    return Decode(id, out, depth);
  }

  Error Decode(int64_t id, Value* out, int depth) {
    if (depth > limits_.max_depth) return Bad("value nested too deeply");
    // The node `out` itself is charged by whoever holds it: slices and maps
    // for all their elements before they are sized, struct fields and
    // interface contents one by one.
    switch (id) {
      case 1: {
        uint64_t u = 0;
        if (Error err = Uint(&u)) return err;
        if (u > 1) return Bad("invalid bool");
        *out = Value::Bool(u == 1);
        return {};
      }
      case 2: {
        int64_t i = 0;
        if (Error err = Int(&i)) return err;
        *out = Value::Int(i);
        return {};
      }
      case 3: {
        uint64_t u = 0;
        if (Error err = Uint(&u)) return err;
        *out = Value::Uint(u);
        return {};
      }
      case 4: {
        uint64_t u = 0;
        if (Error err = Uint(&u)) return err;
        *out = Value::Float(std::bit_cast<double>(__builtin_bswap64(u)));
        return {};
      }
      case 5:
      case 6: {
        std::string s;
        if (Error err = Str(&s)) return err;
        if (Error err = Charge(HeapOf(s))) return err;
        *out = id == 5 ? Value::Bytes(std::move(s)) : Value::String(std::move(s));
        return {};
      }
      case 7: {
        uint64_t re = 0, im = 0;
        if (Error err = Uint(&re)) return err;
        if (Error err = Uint(&im)) return err;
        out->kind = Value::Kind::kComplex;
        out->f = std::bit_cast<double>(__builtin_bswap64(re));
        out->imag = std::bit_cast<double>(__builtin_bswap64(im));
        return {};
      }
      case 8:
        return Interface(out, depth);
      default:
        break;
    }
    auto it = st_.types.find(id);
    if (it == st_.types.end()) return Bad("unknown type id " + std::to_string(id));
    const WireType& t = it->second;  // stable: definitions inside values only add entries
    switch (t.kind) {
      case WireType::Kind::kStruct: {
        *out = Value::Struct();
        const auto fields = t.fields;  // a nested definition may grow the table
        return Fields(fields.size(), [&](size_t f) -> Error {
          // Twice the slots: the field vectors grow by doubling.
          const size_t slots = 2 * (sizeof(Value) + sizeof(std::string));
          if (Error err = Charge(slots + HeapOf(fields[f].first))) return err;
          Value v;
          if (Error err = Decode(fields[f].second, &v, depth + 1)) return err;
          out->names.push_back(fields[f].first);
          out->items.push_back(std::move(v));
          return {};
        });
      }
      case WireType::Kind::kSlice:
      case WireType::Kind::kArray: {
        const int64_t elem = t.elem;
        const bool array = t.kind == WireType::Kind::kArray;
        const int64_t len = t.len;
        uint64_t n = 0;
        if (Error err = Uint(&n)) return err;
        if (n > remaining()) return Bad("slice longer than the message");
        if (array && n != static_cast<uint64_t>(len)) return Bad("array length mismatch");
        if (Error err = Charge(n * sizeof(Value))) return err;
        *out = Value::List({});
        out->items.reserve(n);
        for (uint64_t k = 0; k < n; ++k) {
          Value v;
          if (Error err = Decode(elem, &v, depth + 1)) return err;
          out->items.push_back(std::move(v));
        }
        return {};
      }
      case WireType::Kind::kMap: {
        const int64_t key = t.key, elem = t.elem;
        uint64_t n = 0;
        if (Error err = Uint(&n)) return err;
        if (n > remaining() / 2) return Bad("map larger than the message");
        if (Error err = Charge(2 * n * sizeof(Value))) return err;
        *out = Value::EmptyMap();
        out->items.reserve(2 * n);
        for (uint64_t k = 0; k < n; ++k) {
          Value kv, ev;
          if (Error err = Decode(key, &kv, depth + 1)) return err;
          if (Error err = Decode(elem, &ev, depth + 1)) return err;
          out->Put(std::move(kv), std::move(ev));
        }
        return {};
      }
      case WireType::Kind::kEncoder: {
        std::string s;
        if (Error err = Str(&s)) return err;
        if (Error err = Charge(HeapOf(s))) return err;
        *out = Value::Bytes(std::move(s));
        return {};
      }
      case WireType::Kind::kNone:
        break;
    }
    return Bad("unusable type id " + std::to_string(id));
  }

  Error Interface(Value* out, int depth) {
    std::string name;
    if (Error err = Str(&name)) return err;
    if (Error err = Charge(HeapOf(name))) return err;
    if (name.empty()) {
      *out = Value::Nil();
      return {};
    }
    int64_t id = 0;
    // Definitions of the concrete type may come first, and a definition at
    // the top of a message ends that message: the value goes on in the next.
    for (int defs = 0;; ++defs) {
      if (defs > static_cast<int>(limits_.max_types)) return Bad("too many type definitions");
      if (remaining() == 0) {
        if (Error err = next_message_()) return err;
      }
      if (Error err = Int(&id)) return err;
      if (id >= 0) break;
      if (Error err = Define(-id)) return err;
      if (remaining() > 0) {
        uint64_t skip = 0;  // the nested form's length of the rest
        if (Error err = Uint(&skip)) return err;
      }
    }
    uint64_t count = 0;  // not reliable; Go ignores it too
    if (Error err = Uint(&count)) return err;
    Value content;
    if (Error err = TopLevel(id, &content, depth + 1)) return err;
    out->kind = Value::Kind::kInterface;
    out->s = std::move(name);
    out->items.clear();
    out->items.push_back(std::move(content));
    return {};
  }

 private:
  Decoder::State& st_;
  const Limits& limits_;
  // Captures locals of Decoder::Next by reference, so a reader must not outlive the call that made
  // it.
  std::function<Error()> next_message_;
};

}  // namespace

bool MemoryBudget::Take(size_t n) {
  size_t used = used_.load();
  do {
    if (n > max_ || used > max_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

Decoder::Decoder(ReadFn read, Limits limits, MemoryBudget* budget)
    : read_(std::move(read)), limits_(limits), budget_(budget), state_(std::make_unique<State>()) {
  state_->budget = budget_;
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Decoder::~Decoder() = default;

std::shared_ptr<void> Decoder::TakeHold() {
  return std::move(hold_);
}

Result<Value> Decoder::Next() {
  hold_.reset();
  if (broken_) return Bad(eof_ ? "end of stream" : "stream out of step after an earlier error");
  // Reads the next length-prefixed message into the buffer; errors here
  // leave the stream out of step.
  bool framing_failed = false;
  auto next_message = [&]() -> Error {
    unsigned char first = 0;
    if (!read_(reinterpret_cast<char*>(&first), 1)) {
      framing_failed = true;
      eof_ = true;
      return Bad("end of stream");
    }
    uint64_t n = first;
    if (first >= 128) {
      int len = 256 - first;
      if (len > 8) {
        framing_failed = true;
        return Bad("invalid message length");
      }
      unsigned char b[8];
      if (!read_(reinterpret_cast<char*>(b), static_cast<size_t>(len))) {
        framing_failed = true;
        eof_ = true;
        return Bad("end of stream");
      }
      n = 0;
      for (int k = 0; k < len; ++k) n = (n << 8) | b[k];
    }
    if (n == 0 || n > limits_.max_message) {
      framing_failed = true;
      return Bad("message length " + std::to_string(n) + " out of bounds");
    }
    std::string& buf = state_->buf;
    buf.clear();
    state_->pos = 0;
    while (buf.size() < n) {
      const size_t have = buf.size();
      const size_t chunk = std::min<size_t>(n - have, std::max(kFirstChunk, have));
      // While it grows, the old buffer and the new one are both held.
      if (Error err = state_->Reserve(state_->decoded + 2 * have + chunk)) {
        // Refused, the rest of the message is read past, so that the stream
        // stays in step.
        char scratch[16 * 1024];
        for (size_t left = n - have; left > 0;) {
          const size_t take = std::min(left, sizeof scratch);
          if (!read_(scratch, take)) {
            framing_failed = true;
            eof_ = true;
            return Bad("end of stream");
          }
          left -= take;
        }
        buf.clear();
        return err;
      }
      buf.resize(have + chunk);
      if (!read_(buf.data() + have, chunk)) {
        framing_failed = true;
        eof_ = true;
        return Bad("end of stream");
      }
    }
    return {};
  };
  ValueReader reader(state_.get(), limits_, next_message);
  state_->decoded = 0;
  state_->reserved = 0;
  // The buffer goes; what the value itself takes stays charged while the
  // value is held.
  auto done_with_buffer = [&](size_t keep) {
    state_->buf.clear();
    state_->pos = 0;
    if (state_->buf.capacity() > kKeptBuffer) std::string().swap(state_->buf);
    if (!budget_) return;
    keep = std::min(keep, state_->reserved);
    budget_->Give(state_->reserved - keep);
    state_->reserved = 0;
    if (keep > 0) {
      hold_ =
          std::shared_ptr<void>(nullptr, [budget = budget_, keep](void*) { budget->Give(keep); });
    }
  };
  auto fail = [&](Error err) -> Result<Value> {
    if (framing_failed) broken_ = true;
    done_with_buffer(0);
    return err;
  };
  for (size_t defs = 0;; ++defs) {
    if (defs > limits_.max_types) return fail(Bad("too many type definitions"));
    if (Error err = next_message()) return fail(err);
    int64_t id = 0;
    if (Error err = reader.Int(&id)) return fail(err);
    if (id < 0) {
      if (Error err = reader.Define(-id)) return fail(err);
      if (reader.remaining() != 0) return fail(Bad("extra data in a type definition"));
      continue;
    }
    Value v;
    if (Error err = reader.TopLevel(id, &v, 0)) return fail(err);
    done_with_buffer(state_->decoded);
    return v;
  }
}

}  // namespace tfsdk::serve::v4::gob
