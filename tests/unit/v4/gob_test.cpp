// Gob against the exact bytes the host's side writes and expects: integer
// forms, the RPC header and result messages, type definitions sent once,
// field omission, interface values (split across messages when the host
// defines a type inside one), and malformed input as errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes.h"
#include "tfsdk/serve/v4/gob.h"
#include "tfsdk/serve/v4/provider_rpc.h"

namespace tfsdk::serve::v4 {
namespace {

using gob::Value;
using testing::FromHex;
using testing::MemoryStream;
using testing::ToHex;

// The static makes every call return the same TypeRef, so all headers in a test share one type.
// Field order here is wire order: the encoder writes each field as the distance from the last one
// sent, so moving a field changes the expected bytes.
gob::TypeRef ResponseType() {
  static auto t = gob::StructType("Response", {{"ServiceMethod", gob::StringType()},
                                               {"Seq", gob::UintType()},
                                               {"Error", gob::StringType()}});
  return t;
}

// Sets all three fields, zero or not, and leaves it to the encoder to drop the zero ones.
// Header("Dispenser.Dispense", 0) therefore goes out with the method alone, while a seq of 1 adds
// the bytes 01 01 before the closing 00.
Value Header(const std::string& method, uint64_t seq, const std::string& error = "") {
  Value h = Value::Struct();
  h.Set("ServiceMethod", Value::String(method));
  h.Set("Seq", Value::Uint(seq));
  h.Set("Error", Value::String(error));
  return h;
}

// Returns everything one Encode call writes: any definitions not yet sent, then the value message.
// The encoder is taken by reference because it remembers which types the stream already has; a
// fresh one would number types from 65 again and repeat their definitions.
std::string Encode(gob::Encoder& enc, const gob::TypeRef& t, const Value& v) {
  std::string out;
  EXPECT_FALSE(enc.Encode(t, v, &out));
  return out;
}

// Two values in this order (the operands of + are unsequenced).
std::string Encode2(gob::Encoder& enc, const gob::TypeRef& t1, const Value& v1,
                    const gob::TypeRef& t2, const Value& v2) {
  std::string first = Encode(enc, t1, v1);
  return first + Encode(enc, t2, v2);
}

// Below 128 a uint is one byte; above that come the negated byte count and the big-endian bytes,
// so 600 (0x0258) is fe 02 58. An int is shifted left once, with the bits flipped and the low bit
// set if negative: -129 becomes 128, then 257, hence fe 01 01. A float sends its bit pattern
// byte-reversed as a uint, which keeps round values short: 17.0 is 0x4031 followed by zeros, hence
// fe 31 40.
TEST(Gob, IntegerAndFloatForms) {
  struct Case {
    int kind;  // 0 uint, 1 int, 2 float
    uint64_t u;
    int64_t i;
    double f;
    const char* hex;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "00"},          {0, 127, 0, 0, "7f"},        {0, 128, 0, 0, "ff 80"},
      {0, 256, 0, 0, "fe 01 00"},  {0, 600, 0, 0, "fe 02 58"},
      {0, UINT64_MAX, 0, 0, "f8 ff ff ff ff ff ff ff ff"},
      {1, 0, -1, 0, "01"},         {1, 0, 3, 0, "06"},          {1, 0, -65, 0, "ff 81"},
      {1, 0, 66, 0, "ff 84"},      {1, 0, -129, 0, "fe 01 01"}, {1, 0, 600, 0, "fe 04 b0"},
      {1, 0, 30000000000, 0, "fb 0d f8 47 58 00"},
      {1, 0, INT64_MIN, 0, "f8 ff ff ff ff ff ff ff ff"},
      {2, 0, 0, 17.0, "fe 31 40"}, {2, 0, 0, -2.0, "ff c0"},
      {2, 0, 0, 0.1, "f8 9a 99 99 99 99 99 b9 3f"},    {2, 0, 0, 0.0, "00"},
  };
  for (const Case& c : cases) {
    std::string out;
    if (c.kind == 0) gob::AppendUint(&out, c.u);
    if (c.kind == 1) gob::AppendInt(&out, c.i);
    if (c.kind == 2) gob::AppendFloat(&out, c.f);
    EXPECT_EQ(ToHex(out), c.hex);
    // And back, through a singleton value of the matching type.
    std::string msg;
    // The predefined ids are 2 for int, 3 for uint and 4 for float. A type id is itself written as
    // a signed int, so 3 appears on the wire as 06.
    gob::AppendInt(&msg, c.kind == 0 ? 3 : c.kind == 1 ? 2 : 4);
    // A top-level value that is not a struct has a zero byte in front of it. The decoder insists
    // on it, as the "missing singleton marker" case further down shows.
    msg += '\0';
    msg += out;
    std::string stream;
    // The prefix counts the id, the marker and the value but not itself. For the uint 600 the
    // message is 06 00 fe 02 58, so the prefix is 05.
    gob::AppendUint(&stream, msg.size());
    stream += msg;
    MemoryStream ms{stream};
    gob::Decoder dec(ms.Reader());
    auto v = dec.Next();
    ASSERT_TRUE(v.ok()) << c.hex << ": " << v.error().message();
    if (c.kind == 0) {
      EXPECT_EQ(v->u, c.u);
    } else if (c.kind == 1) {
      EXPECT_EQ(v->i, c.i);
    } else {
      // Exact comparison is right even for 0.1, because the bits travel unchanged and nothing is
      // rounded.
      EXPECT_EQ(v->f, c.f);
    }
  }
}

// Three messages: a definition, the request header and the argument. ff 81 reads as -65, and a
// negative id means "this defines type 65"; ff 82 is then 65 itself, the header value. Next()
// takes in the definition on its way, so the test sees only two values.
TEST(Gob, DecodesTheHostsFirstControlRequest) {
  MemoryStream ms{FromHex(
      "2f ff 81 03 01 01 07 52 65 71 75 65 73 74 01 ff 82 00 01 02 01 0d"
      "53 65 72 76 69 63 65 4d 65 74 68 6f 64 01 0c 00 01 03 53 65 71 01 06 00 00 00"
      "17 ff 82 01 12 44 69 73 70 65 6e 73 65 72 2e 44 69 73 70 65 6e 73 65 00"
      "0b 0c 00 08 70 72 6f 76 69 64 65 72")};
  gob::Decoder dec(ms.Reader());
  auto header = dec.Next();
  ASSERT_TRUE(header.ok()) << header.error().message();
  ASSERT_NE(header->Field("ServiceMethod"), nullptr);
  EXPECT_EQ(header->Field("ServiceMethod")->s, "Dispenser.Dispense");
  EXPECT_EQ(header->Field("Seq"), nullptr);  // zero: omitted
  auto arg = dec.Next();
  ASSERT_TRUE(arg.ok()) << arg.error().message();
  EXPECT_EQ(arg->kind, Value::Kind::kString);
  EXPECT_EQ(arg->s, "provider");
  // Running out of input between messages is also an error value. broken() says that nothing more
  // can be read, and at_eof() tells this ending apart from a damaged stream.
  auto end = dec.Next();
  EXPECT_FALSE(end.ok());
  EXPECT_TRUE(dec.broken() && dec.at_eof());
}

// Ids are handed out from 65 in order of first use, so the header type becomes 65 (ff 82) and the
// empty struct 66 (ff 84). The uint reply, 03 06 00 01, needs no definition: three bytes holding
// id 3, the singleton marker and the value.
TEST(Gob, EncodesRepliesExactlyAndDefinesEachTypeOnce) {
  gob::Encoder enc;
  // Dispense reply: the header type is defined, the uint result is predefined.
  EXPECT_EQ(ToHex(Encode2(enc, ResponseType(), Header("Dispenser.Dispense", 0), gob::UintType(),
                          Value::Uint(1))),
            ToHex(FromHex("3a ff 81 03 01 01 08 52 65 73 70 6f 6e 73 65 01 ff 82 00 01 03 01 0d"
                          "53 65 72 76 69 63 65 4d 65 74 68 6f 64 01 0c 00 01 03 53 65 71 01 06 00"
                          "01 05 45 72 72 6f 72 01 0c 00 00 00"
                          "17 ff 82 01 12 44 69 73 70 65 6e 73 65 72 2e 44 69 73 70 65 6e 73 65 00"
                          "03 06 00 01")));
  // A later header carries no definition; the empty struct is defined on first use.
  auto empty = gob::StructType("", {});
  // The same encoder goes on here, which is what the test is about: the header shrinks to its
  // value message, and only the new type brings a definition along.
  EXPECT_EQ(ToHex(Encode2(enc, ResponseType(), Header("Control.Ping", 1), empty, Value::Struct())),
            "13 ff 82 01 0c 43 6f 6e 74 72 6f 6c 2e 50 69 6e 67 01 01 00 "
            "0a ff 83 03 01 02 ff 84 00 00 00 "
            "03 ff 84 00");
  // With its type already defined, an empty struct is three bytes after the prefix-free count: its
  // id, ff 84, and the 00 that ends the field list.
  EXPECT_EQ(ToHex(Encode(enc, empty, Value::Struct())), "03 ff 84 00");
}

// Definitions follow the type and not the value: BasicError is defined in the first reply although
// Error is nil there. The outer type comes first and already refers to its field's type as ff 86
// (67), so ids must be assigned before the inner definition is written. The nil field is then left
// out, and the value message is just the id and the end marker.
TEST(Gob, ConfigureRepliesWithAndWithoutError) {
  gob::Encoder enc;
  auto basic = gob::StructType("BasicError", {{"Message", gob::StringType()}});
  auto configure = gob::StructType("ResourceProviderConfigureResponse", {{"Error", basic}});
  std::string first = Encode2(enc, ResponseType(), Header("Plugin.Configure", 0), configure,
                              Value::Struct().Set("Error", Value::Nil()));
  EXPECT_EQ(ToHex(first),
            ToHex(FromHex(
                "3a ff 81 03 01 01 08 52 65 73 70 6f 6e 73 65 01 ff 82 00 01 03 01 0d 53"
                "65 72 76 69 63 65 4d 65 74 68 6f 64 01 0c 00 01 03 53 65 71 01 06 00 01"
                "05 45 72 72 6f 72 01 0c 00 00 00"
                "15 ff 82 01 10 50 6c 75 67 69 6e 2e 43 6f 6e 66 69 67 75 72 65 00"
                "3a ff 83 03 01 01 21 52 65 73 6f 75 72 63 65 50 72 6f 76 69 64 65 72 43"
                "6f 6e 66 69 67 75 72 65 52 65 73 70 6f 6e 73 65 01 ff 84 00 01 01 01 05"
                "45 72 72 6f 72 01 ff 86 00 00 00"
                "24 ff 85 03 01 01 0a 42 61 73 69 63 45 72 72 6f 72 01 ff 86 00 01 01 01"
                "07 4d 65 73 73 61 67 65 01 0c 00 00 00"
                "03 ff 84 00")));
  // Both types are known by now, so this reply is a single value message after the header. Its two
  // final zeros close two structs, first the BasicError and then the response around it.
  Value failed = Value::Struct().Set(
      "Error", Value::Struct().Set("Message", Value::String("Invalid API key")));
  EXPECT_EQ(ToHex(Encode2(enc, ResponseType(), Header("Plugin.Configure", 1), configure, failed)),
            "17 ff 82 01 10 50 6c 75 67 69 6e 2e 43 6f 6e 66 69 67 75 72 65 01 01 00 "
            "16 ff 84 01 01 0f 49 6e 76 61 6c 69 64 20 41 50 49 20 6b 65 79 00 00");
}

TEST(Gob, OmitsZeroFieldsButSendsStructsAndEmptyMaps) {
  // The type is used for two fields of T so that an empty struct and a nil one can be compared:
  // "Inner" is sent although nothing in it is set, while "Nil" is dropped.
  auto inner = gob::StructType("I", {{"A", gob::StringType()}});
  auto t = gob::StructType(
      "T", {{"B", gob::BoolType()}, {"N", gob::IntType()}, {"S", gob::StringType()},
            {"L", gob::SliceType(gob::StringType())},
            {"M", gob::MapType(gob::StringType(), gob::StringType())},
            {"X", gob::InterfaceType()}, {"Inner", inner}, {"Nil", inner}});
  Value v = Value::Struct();
  v.Set("B", Value::Bool(false)).Set("N", Value::Int(0)).Set("S", Value::String(""));
  v.Set("L", Value::List({})).Set("M", Value::EmptyMap()).Set("X", Value::Nil());
  v.Set("Inner", Value::Struct()).Set("Nil", Value::Nil());
  gob::Encoder enc;
  // Definitions of T and the types it uses come before the value, so the check below looks only at
  // the last eight bytes: the length 07 and the seven bytes it counts.
  std::string out = Encode(enc, t, v);
  // The value message is the last one: id, then M (field 4: delta 5, count 0),
  // Inner (field 6: delta 2, empty struct), end.
  EXPECT_EQ(ToHex(out.substr(out.size() - 8)), "07 ff 82 05 00 02 00 00");
  MemoryStream ms{out};
  gob::Decoder dec(ms.Reader());
  auto back = dec.Next();
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Names holds just the fields that arrived, in wire order. A reader has to take a missing field
  // as its zero value, since the stream does not tell the two apart.
  EXPECT_EQ(back->names, (std::vector<std::string>{"M", "Inner"}));
}

TEST(Gob, InterfaceEncodingIsTheUnsplitForm) {
  gob::Encoder enc;
  auto map = gob::MapType(gob::StringType(), gob::InterfaceType());
  auto slice = gob::SliceType(gob::InterfaceType());
  // The slice type is reachable only through the interface value, not through the map's own type.
  // Its definition must still go out as a message of its own before the value that uses it, not in
  // the middle of that value.
  Value m = Value::EmptyMap();
  m.Put(Value::String("a"),
        Value::Interface("[]interface {}", slice,
                         Value::List({Value::Interface("string", gob::StringType(),
                                                       Value::String("x"))})));
  // Inside the value, each interface is a type name, a type id, a byte count and the value with
  // its marker. The outer count 0e covers the 14 bytes from 00 01 06 to the end; the inner 03
  // covers 00 01 78, the string "x".
  EXPECT_EQ(ToHex(Encode(enc, map, m)),
            "0e ff 81 04 01 02 ff 82 00 01 0c 01 10 00 00 "
            "0c ff 83 02 01 02 ff 84 00 01 10 00 00 "
            "26 ff 82 00 01 01 61 0e 5b 5d 69 6e 74 65 72 66 61 63 65 20 7b 7d ff 84 0e "
            "00 01 06 73 74 72 69 6e 67 0c 03 00 01 78");
}

TEST(Gob, DecodesAnInterfaceThatDefinesItsTypeAndGoesOnInTheNextMessage) {
  // Types 66 (ResourceConfig), 67 ([]string) and 68 (map string -> interface)
  // come from an earlier request on the stream; 65 is some other type.
  gob::Encoder enc;
  // This type exists to use up id 65. The bytes written by hand below refer to 66 as ff 84 and 68
  // as ff 88, so the order of these two Encode calls, and of the fields in the config type, must
  // stay as it is.
  std::string stream = Encode(enc, gob::StructType("Other", {{"A", gob::IntType()}}),
                              Value::Struct());
  auto map = gob::MapType(gob::StringType(), gob::InterfaceType());
  auto config = gob::StructType("ResourceConfig", {{"ComputedKeys", gob::SliceType(gob::StringType())},
                                                   {"Raw", map},
                                                   {"Config", map}});
  // The value is empty; it is encoded so that the definitions of 66, 67 and 68 get into the
  // stream.
  stream += Encode(enc, config, Value::Struct());
  // The 52 message stops right after the definition of type 74 (ff 93 is -74), in the middle of
  // the entry for "x". The 12 message resumes there with id ff 94, the count 0e and the slice,
  // then 00 to end the struct that the earlier message began.
  stream += FromHex(
      "52 ff 84 01 01 07 61 70 69 5f 6b 65 79 01 02 07 61 70 69 5f 6b 65 79"
      "06 73 74 72 69 6e 67 0c 0a 00 08 24 7b 76 61 72 2e 6b 7d"
      "01 78 19 5b 5d 6d 61 70 5b 73 74 72 69 6e 67 5d 69 6e 74 65 72 66 61 63 65 20 7b 7d"
      "ff 93 02 01 02 ff 94 00 01 ff 88 00 00"
      "12 ff 94 0e 00 01 01 01 61 04 62 6f 6f 6c 02 02 00 01 00");
  MemoryStream ms{stream};
  gob::Decoder dec(ms.Reader());
  // These two calls read past the empty Other and ResourceConfig values and so teach the decoder
  // their types.
  ASSERT_TRUE(dec.Next().ok());
  ASSERT_TRUE(dec.Next().ok());
  auto v = dec.Next();
  ASSERT_TRUE(v.ok()) << v.error().message();
  ASSERT_NE(v->Field("ComputedKeys"), nullptr);
  EXPECT_EQ(v->Field("ComputedKeys")->items.at(0).s, "api_key");
  const Value* raw = v->Field("Raw");
  ASSERT_NE(raw, nullptr);
  // MapSize counts pairs, while items holds keys and values in turn: entry n has its key at
  // items[2n] and its value at items[2n + 1]. For an interface value, s is the name of the dynamic
  // type and Unwrapped() gives the value it carries.
  ASSERT_EQ(raw->MapSize(), 2u);
  EXPECT_EQ(raw->items[0].s, "api_key");
  EXPECT_EQ(raw->items[1].s, "string");
  EXPECT_EQ(raw->items[1].Unwrapped().s, "${var.k}");
  EXPECT_EQ(raw->items[3].s, "[]map[string]interface {}");
  const Value& list = raw->items[3].Unwrapped();
  ASSERT_EQ(list.items.size(), 1u);
  ASSERT_EQ(list.items[0].MapSize(), 1u);
  EXPECT_EQ(list.items[0].items[0].s, "a");
  EXPECT_TRUE(list.items[0].items[1].Unwrapped().b);
  EXPECT_EQ(v->Field("Config"), nullptr);
  EXPECT_FALSE(dec.Next().ok());  // nothing left
}

TEST(Gob, StateAndDiffRoundTrip) {
  InstanceState s;
  s.id = "5d1b";
  s.attributes = {{"id", "5d1b"}, {"name", "k"}, {"tags.%", "0"}};
  s.meta = {{"schema_version", "1"}};
  s.tainted = true;
  s.ephemeral_type = "example_server";
  InstanceDiff d;
  d.attributes["label"] = AttrDiff{"a", "b", false, false, true, true};
  d.attributes["ips.#"] = AttrDiff{"", "", true, false, false, false};
  d.destroy_tainted = true;
  d.meta = {{"k", "v"}};
  gob::Encoder enc;
  std::string stream =
      Encode2(enc, InstanceStateType(), StateToGob(s), InstanceDiffType(), DiffToGob(d));
  MemoryStream ms{stream};
  gob::Decoder dec(ms.Reader());
  auto sv = dec.Next();
  auto dv = dec.Next();
  ASSERT_TRUE(sv.ok() && dv.ok());
  InstanceState s2 = StateFromGob(*sv);
  EXPECT_EQ(s2.id, s.id);
  EXPECT_EQ(s2.attributes, s.attributes);
  EXPECT_EQ(s2.meta, s.meta);
  EXPECT_EQ(s2.tainted, s.tainted);
  EXPECT_EQ(s2.ephemeral_type, s.ephemeral_type);
  InstanceDiff d2 = DiffFromGob(*dv);
  EXPECT_EQ(d2.attributes, d.attributes);
  EXPECT_EQ(d2.meta, d.meta);
  EXPECT_TRUE(d2.destroy_tainted);
  EXPECT_FALSE(d2.destroy);
}

// Each input is a whole stream; the decoder must report an error value.
TEST(Gob, MalformedInputIsAnError) {
  struct Case {
    const char* name;
    std::string bytes;
    bool broken;  // the stream cannot go on
  };
  std::string deep;  // a slice of interfaces, each holding the next one
  {
    // type 65 = []interface {}; 200 nested interface values.
    std::string value;
    // One round is 20 bytes: a count of 1, the 14-character type name with its length, type id 65,
    // a zero length byte and the singleton marker. The next round's count then stands where this
    // slice's element begins, which makes the nesting.
    for (int i = 0; i < 200; ++i) value += FromHex("01 0e 5b 5d 69 6e 74 65 72 66 61 63 65 20 7b 7d ff 82 00 00");
    std::string msg = FromHex("ff 82 00") + value;
    deep = FromHex("0c ff 81 02 01 02 ff 82 00 01 10 00 00");
    // The prefix is computed because the message is too long for a one-byte length: 200 rounds of
    // 20 bytes plus 3 make 4003, written fe 0f a3.
    gob::AppendUint(&deep, msg.size());
    deep += msg;
  }
  // A stream is broken when the end of the message cannot be found or reached: fc 10 00 00 00
  // claims 256 MiB, f7 would need nine length bytes, and 05 promises five bytes where four follow.
  // In the other cases the prefix is good and only the content is wrong, so the decoder can step
  // over the message.
  const Case cases[] = {
      {"length beyond the limit", FromHex("fc 10 00 00 00 02"), true},
      {"zero-length message", FromHex("00"), true},
      {"truncated message", FromHex("05 0c 00 03 61"), true},
      {"bad length prefix", FromHex("f7 00"), true},
      {"unknown type id", FromHex("03 ff 90 00"), false},
      {"reserved definition id", FromHex("0a ff 1f 03 01 02 ff 20 00 00 00"), false},
      {"string longer than message", FromHex("04 0c 00 7f 61"), false},
      {"slice count beyond message", FromHex("0c ff 81 02 01 02 ff 82 00 01 0c 00 00 04 ff 82 00 7f"), false},
      {"bool out of range", FromHex("03 02 00 05"), false},
      {"missing singleton marker", FromHex("03 0c 01 00"), false},
      {"field number out of range",
       FromHex("15 ff 81 03 01 01 01 53 01 ff 82 00 01 01 01 01 41 01 04 00 00 00 04 ff 82 09 00"),
       false},
      {"duplicate definition",
       FromHex("0c ff 81 02 01 02 ff 82 00 01 0c 00 00 0c ff 81 02 01 02 ff 82 00 01 0c 00 00"),
       false},
      {"nesting beyond the limit", deep, false},
  };
  for (const Case& c : cases) {
    MemoryStream ms{c.bytes};
    gob::Decoder dec(ms.Reader());
    Result<Value> v = Value();
    // Definitions that are fine are consumed on the way to the bad message.
    for (int i = 0; i < 3 && (v = dec.Next()).ok(); ++i) {
    }
    EXPECT_FALSE(v.ok()) << c.name;
    if (!c.broken) {
      // This also proves that the error came from the bad message: merely reaching the end of the
      // input would have set broken().
      EXPECT_FALSE(dec.broken()) << c.name << ": " << v.error().message();
    } else {
      EXPECT_TRUE(dec.broken()) << c.name;
    }
  }
}

TEST(Gob, AValueAfterABadOneStillDecodes) {
  // A bool of 5 (bad), then the string "ok": the stream stays in step.
  MemoryStream ms{FromHex("03 02 00 05 05 0c 00 02 6f 6b")};
  gob::Decoder dec(ms.Reader());
  EXPECT_FALSE(dec.Next().ok());
  // The prefix 03 has already fixed where the bad message ends, so the next read starts at 05
  // whatever went wrong inside.
  auto v = dec.Next();
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->s, "ok");
}

// A peer announcing a message at the size limit and sending little of it
// must not make the decoder size a buffer by the announcement: the decoder
// asks for no more than what has arrived so far (64 KiB at first).
TEST(Gob, AnAnnouncedLengthIsNotAllocatedBeforeItsBytesArrive) {
  struct Case {
    const char* name;
    size_t sent;  // bytes of the 64 MiB message that arrive
  };
  for (const Case c : {Case{"one byte", 1}, Case{"200 KiB", 200 * 1024}}) {
    const std::string stream = FromHex("fc 04 00 00 00") + std::string(c.sent, '\x03');
    size_t pos = 0, largest = 0, total = 0;
    gob::Decoder dec([&](char* buf, size_t n) {
      largest = std::max(largest, n);
      if (stream.size() - pos < n) return false;
      std::memcpy(buf, stream.data() + pos, n);
      pos += n;
      total += n;
      return true;
    });
    auto v = dec.Next();
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error().message(), "gob: end of stream") << c.name;
    EXPECT_LE(largest, std::max<size_t>(64 * 1024, total)) << c.name;
  }
}

std::string BoolSlice(size_t n) {
  gob::Encoder enc;
  std::vector<Value> items(n, Value::Bool(true));
  return Encode(enc, gob::SliceType(gob::BoolType()), Value::List(std::move(items)));
}

// A decoded element costs far more than its byte on the wire: a message
// whose values would take more than the budget is refused (its message is
// consumed, the stream goes on), while the host's large states decode.
TEST(Gob, DecodedSizeIsBoundedAndLargeRealStatesStillDecode) {
  {
    // 4 Mi bools in a 4 MiB message: more than half a GiB once decoded.
    MemoryStream ms{BoolSlice(4u << 20) + FromHex("05 0c 00 02 6f 6b")};
    gob::Decoder dec(ms.Reader());
    auto v = dec.Next();
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "gob: the value takes more than 256 MiB of memory once decoded");
    EXPECT_FALSE(dec.broken());
    auto next = dec.Next();
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(next->s, "ok");
  }
  {
    // A state of 80000 attributes, the shape of a large real configuration
    // (nested blocks flattened to dotted keys): 4 MiB on the wire.
    InstanceState s;
    s.id = "5d1b";
    for (int i = 0; i < 80000; ++i) {
      s.attributes["rule." + std::to_string(i) + ".source_address"] =
          "10." + std::to_string(i % 250) + "." + std::to_string(i % 199) + ".0/24, port " +
          std::to_string(i);
    }
    gob::Encoder enc;
    MemoryStream ms{Encode(enc, InstanceStateType(), StateToGob(s))};
    EXPECT_GT(ms.data.size(), 4u << 20);
    gob::Decoder dec(ms.Reader());
    auto v = dec.Next();
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(StateFromGob(*v).attributes, s.attributes);
  }
}

// Decoders of several streams share one budget: what one holds (a value a
// call still uses, a message being filled) leaves that much less for the
// others, whose messages then fail, each consumed whole so the stream goes
// on; once the holder lets go there is room again.
TEST(Gob, DecodersSharingABudgetStayWithinItTogether) {
  gob::Encoder enc;
  std::vector<Value> names(6000, Value::String(std::string(100, 'n')));
  const std::string big = Encode(enc, gob::SliceType(gob::StringType()), Value::List(names));
  const std::string big_again = Encode(enc, gob::SliceType(gob::StringType()), Value::List(names));
  const std::string ok = FromHex("05 0c 00 02 6f 6b");
  std::string long_string;  // a 2 MiB message: with its value, over the budget
  gob::AppendUint(&long_string, 0);
  long_string = FromHex("0c") + long_string;
  gob::AppendUint(&long_string, 2u << 20);
  long_string += std::string(2u << 20, 's');
  std::string framed;
  gob::AppendUint(&framed, long_string.size());
  framed += long_string;

  gob::MemoryBudget budget(3u << 20);
  MemoryStream first{big}, second{big + ok + big_again + framed + ok};
  gob::Decoder one(first.Reader(), {}, &budget), two(second.Reader(), {}, &budget);
  auto held = one.Next();
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::shared_ptr<void> hold = one.TakeHold();
  EXPECT_GT(budget.used(), 1u << 20);

  auto refused = two.Next();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "gob: no memory to spare for this message now (the plug-in's 3 MiB for values being "
            "received is in use)");
  EXPECT_FALSE(two.broken());
  auto small = two.Next();
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(small->s, "ok");

  hold.reset();
  auto again = two.Next();
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->items.size(), 6000u);
  auto too_long = two.Next();
  ASSERT_FALSE(too_long.ok());
  EXPECT_FALSE(two.broken());
  auto last = two.Next();
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_EQ(last->s, "ok");
  EXPECT_LE(budget.used(), 256u * 1024);  // only the small value's step is still held
}

}  // namespace
}  // namespace tfsdk::serve::v4
