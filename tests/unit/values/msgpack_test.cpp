/*
 * Tests EncodeMsgpack, DecodeMsgpack and ToValidUTF8Msgpack at the level of single bytes. Inputs
 * and expected outputs are mostly spaced hex, turned into bytes by FromHex and back by ToHex so
 * that failures are readable. The encoder picks one compact format for each value, while the
 * decoder takes any width of a format family, led by the expected type. Two forms are special on
 * the wire: an unknown is an extension value, and a known value in a dynamic slot is an array of
 * its JSON type and the value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "hex.h"
#include "sample_types.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/msgpack_utf8.h"

namespace tfsdk::schema {
namespace {

using testing::FromHex;
using testing::ToHex;

// A fixstr, for building inputs by hand.
std::string Str(const std::string& s) {
  // A fixstr keeps its length in the low five bits of the header, so s may have at most 31 bytes.
  // Str("id") gives a2 69 64.
  return std::string(1, static_cast<char>(0xa0 + s.size())) + s;
}

TEST(MsgpackTest, WorkedExampleByteForByte) {
  const Type t =
      Type::Object({{"id", Type::String()}, {"name", Type::String()}, {"size", Type::Number()}});
  const Value v = Value::Object(t, {{"id", Value::Unknown(Type::String())},
                                    {"name", Value::String("web")},
                                    {"size", Value::Int(1)}});
  // Read from the left: 83 opens a map of three pairs, a2 69 64 is "id", and d4 00 00 is the
  // unknown, a one-byte extension with code 0. Then come a4 and "name", a3 and "web", a4 and
  // "size", and 01 for the number itself.
  const std::string hex = "83 a2 69 64 d4 00 00 a4 6e 61 6d 65 a3 77 65 62 a4 73 69 7a 65 01";
  EXPECT_EQ(ToHex(EncodeMsgpack(v)), hex);
  Result<Value> back = DecodeMsgpack(FromHex(hex), t);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, v);
}

TEST(MsgpackTest, NumbersAreWrittenAsTheHostWritesThem) {
  // Integers take the narrowest format: 127 fits in one byte, 128 needs cc, and 70000 is 0x11170,
  // hence ce 00 01 11 70. Negatives down to -32 fit in one byte, and -33 becomes d0 df. Whole
  // numbers outside int64_t go out as decimal text, even 9223372036854775808, which a uint64 could
  // hold: b3 is 0xa0 plus its 19 digits. A fractional double stays a float64.
  const struct {
    Value v;
    const char* hex;
  } cases[] = {
      {Value::Int(1), "01"},
      {Value::Int(127), "7f"},
      {Value::Int(128), "cc 80"},
      {Value::Int(200), "cc c8"},
      {Value::Int(65535), "cd ff ff"},
      {Value::Int(70000), "ce 00 01 11 70"},
      {Value::Int(4294967296), "cf 00 00 00 01 00 00 00 00"},
      {Value::Int(-1), "ff"},
      {Value::Int(-32), "e0"},
      {Value::Int(-33), "d0 df"},
      {Value::Int(-200), "d1 ff 38"},
      {Value::Int(std::numeric_limits<int64_t>::min()), "d3 80 00 00 00 00 00 00 00"},
      {Value::Float(0.5), "cb 3f e0 00 00 00 00 00 00"},
      {Value::Float(3.0), "03"},  // integral: an integer, whatever the form
      {Value::Float(std::numeric_limits<double>::infinity()), "cb 7f f0 00 00 00 00 00 00"},
      {Value::Float(-std::numeric_limits<double>::infinity()), "cb ff f0 00 00 00 00 00 00"},
      {Value::Num(*Number::FromText("0.1")), "a3 30 2e 31"},
      {Value::Num(*Number::FromText("0.5")), "a3 30 2e 35"},  // decimal text stays text
      {Value::Num(*Number::FromText("5")), "05"},
      {Value::Num(*Number::FromText("9223372036854775808")),
       "b3 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 38"},
      {Value::Float(1e20), "b5 31 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(EncodeMsgpack(c.v)), c.hex) << c.v.AsNumber().Text();
  }
}

TEST(MsgpackTest, DecodesEveryNumberFormat) {
  // The form depends on the value as well as on the format byte: a uint64 holding 5 is kInt, but
  // one holding 18446744073709551615 doesn't fit int64_t and becomes kText. The float32 5b c0 00
  // 00 is 1.5 times 2^56, and its text must show each digit of that product. The str "1e3" is read
  // as a number and expanded to 1000.
  const struct {
    const char* hex;
    const char* text;
    Number::Form form;
  } cases[] = {
      {"05", "5", Number::Form::kInt},
      {"e0", "-32", Number::Form::kInt},
      {"cc ff", "255", Number::Form::kInt},
      {"cd 01 00", "256", Number::Form::kInt},
      {"ce 00 01 11 70", "70000", Number::Form::kInt},
      {"cf 00 00 00 00 00 00 00 05", "5", Number::Form::kInt},
      {"cf ff ff ff ff ff ff ff ff", "18446744073709551615", Number::Form::kText},
      {"d0 80", "-128", Number::Form::kInt},
      {"d1 ff 38", "-200", Number::Form::kInt},
      {"d2 ff ff ff ff", "-1", Number::Form::kInt},
      {"d3 80 00 00 00 00 00 00 00", "-9223372036854775808", Number::Form::kInt},
      {"ca 3f c0 00 00", "1.5", Number::Form::kDouble},
      {"ca 5b c0 00 00", "108086391056891904", Number::Form::kDouble},
      {"cb 3f b9 99 99 99 99 99 9a", "0.1", Number::Form::kDouble},
      {"a3 30 2e 31", "0.1", Number::Form::kText},
      {"d9 03 31 65 33", "1000", Number::Form::kText},
      {"cb 7f f0 00 00 00 00 00 00", "+Inf", Number::Form::kDouble},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeMsgpack(FromHex(c.hex), Type::Number());
    ASSERT_TRUE(v.ok()) << c.hex << ": " << v.error().message();
    EXPECT_EQ(v->AsNumber().Text(), c.text) << c.hex;
    EXPECT_EQ(v->AsNumber().form(), c.form) << c.hex;
  }
}

TEST(MsgpackTest, NumbersPassThroughInTheFormReceived) {
  // These inputs already use the format the encoder would pick. A wider one, such as cf with the
  // value 5, would come back as 05 and doesn't belong here.
  const char* cases[] = {
      "01",
      "cc c8",
      "ff",
      "d1 ff 38",
      "ce 00 01 11 70",
      "d3 80 00 00 00 00 00 00 00",
      "cb 3f e0 00 00 00 00 00 00",
      "cb 3f b9 99 99 99 99 99 9a",
      "a3 30 2e 31",
      "b3 39 32 32 33 33 37 32 30 33 36 38 35 34 37 37 35 38 30 38",
      "cb 7f f0 00 00 00 00 00 00",
  };
  for (const char* hex : cases) {
    Result<Value> v = DecodeMsgpack(FromHex(hex), Type::Number());
    ASSERT_TRUE(v.ok()) << hex << ": " << v.error().message();
    EXPECT_EQ(ToHex(EncodeMsgpack(*v)), hex);
  }
  // float64 0.1 and the text "0.1" are the same number but keep their forms.
  Result<Value> f = DecodeMsgpack(FromHex("cb 3f b9 99 99 99 99 99 9a"), Type::Number());
  Result<Value> s = DecodeMsgpack(FromHex("a3 30 2e 31"), Type::Number());
  // The double nearest to 0.1 is not exactly one tenth, so this equality rests on comparing its
  // shortest decimal text.
  EXPECT_EQ(*f, *s);
}

TEST(MsgpackTest, RoundTripsEveryKindWithUnknownsAndNullsAtDepth) {
  const Value cases[] = {
      testing::KnownEverything(),
      testing::UnknownsEverywhere(),
      testing::NullsEverywhere(Value::Null(Type::Dynamic())),
      testing::NullsEverywhere(Value::Null(Type::List(Type::String()))),
      testing::NullsEverywhere(Value::String("plain")),
      Value::Null(testing::EverythingType()),
      Value::Unknown(testing::EverythingType()),
  };
  for (const Value& v : cases) {
    const std::string bytes = EncodeMsgpack(v);
    Result<Value> back = DecodeMsgpack(bytes, testing::EverythingType());
    ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << ToHex(bytes);
    EXPECT_EQ(*back, v) << ToHex(bytes);
    // Equal values can still hold numbers in different forms, so the bytes are compared as well.
    EXPECT_EQ(EncodeMsgpack(*back), bytes);
  }
}

TEST(MsgpackTest, DynamicValuesUseTheTypeWrapper) {
  // In a wrapper, 92 opens the pair and c4 08 announces 8 bytes of bin: the word string with its
  // JSON quotes. A typed null is wrapped so that its type survives, whereas a null of dynamic type
  // is a bare c0. The list type takes 17 bytes, hence c4 11.
  const struct {
    Value v;
    // The unknowns are built with FromHex because they contain zero bytes, and a std::string made
    // from a plain literal stops at the first one.
    std::string bytes;
  } cases[] = {
      {Value::String("a"),
       "\x92\xc4\x08\"string\"\xa1"
       "a"},
      {Value::Null(Type::String()), std::string("\x92\xc4\x08\"string\"\xc0")},
      {Value::Null(Type::Dynamic()), "\xc0"},
      {Value::Unknown(Type::Dynamic()), FromHex("d4 00 00")},
      // Unknowns in a dynamic slot are never wrapped, whatever their type.
      {Value::Unknown(Type::String()), FromHex("d4 00 00")},
      {testing::Strings({"x"}), "\x92\xc4\x11[\"list\",\"string\"]\x91\xa1x"},
  };
  const Type slot = Type::Object({{"d", Type::Dynamic()}});
  for (const auto& c : cases) {
    const Value obj = Value::Object(slot, {{"d", c.v}});
    // The literal is split because "d" is a hex digit and would otherwise be read as part of the
    // \xa1 escape.
    const std::string expected =
        "\x81\xa1"
        "d" +
        c.bytes;
    EXPECT_EQ(ToHex(EncodeMsgpack(obj)), ToHex(expected));
    Result<Value> back = DecodeMsgpack(expected, slot);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The bytes d4 00 00 name no type, so an unknown string can't come back with its own type. For
    // unknowns the test therefore compares just the fact that they are unknown.
    if (!c.v.IsUnknown()) {
      EXPECT_EQ(back->Get("d"), c.v);
    }
    EXPECT_EQ(back->Get("d").IsUnknown(), c.v.IsUnknown());
  }
  // The type may also come as str.
  Result<Value> str_type = DecodeMsgpack("\x92\xa6\"bool\"\xc3", Type::Dynamic());
  ASSERT_TRUE(str_type.ok()) << str_type.error().message();
  EXPECT_EQ(*str_type, Value::Bool(true));
}

TEST(MsgpackTest, EveryExtensionIsAnUnknown) {
  // The header c8 07 d0 00 gives a 16-bit length of 2000 and code 0. This passes although code 12
  // is refused at 1025 bytes, so the length limit is tied to that code.
  std::string long_ext = FromHex("c8 07 d0 00") + std::string(2000, 'x');  // code 0, 2000 bytes
  // Under code 12 the payload is itself msgpack, a map with integer keys: c7 03 0c 81 01 c2 holds
  // three bytes, the single pair 1 and false. Payloads under other codes are not parsed, so their
  // content can't cause an error.
  const std::string cases[] = {
      FromHex("d4 00 00"),
      FromHex("d4 0c 00"),                 // code 12, one byte: unrefined
      FromHex("c7 03 0c 81 01 c2"),        // refined: not null
      FromHex("c7 05 0c 81 02 a2 61 62"),  // refined: prefix "ab"
      FromHex("c7 07 0c 82 03 92 01 c3 05 01"),
      FromHex("c7 03 0c 81 63 c0"),  // a key we do not know: ignored
      FromHex("c7 01 0c 80"),        // one byte, whatever it holds
      FromHex("d5 05 01 02"),        // other codes: unknown too
      FromHex("c7 00 00"),
      long_ext,
  };
  for (const std::string& bytes : cases) {
    Result<Value> v = DecodeMsgpack(bytes, Type::String());
    ASSERT_TRUE(v.ok()) << ToHex(bytes) << ": " << v.error().message();
    EXPECT_TRUE(v->IsUnknown()) << ToHex(bytes);
    EXPECT_EQ(ToHex(EncodeMsgpack(*v)), "d4 00 00");  // refinements are dropped
  }
}

Type Nested(Type inner, int levels) {
  // Each round wraps the type once more, so two levels around a string give a list of lists of
  // strings, and zero levels return inner unchanged.
  for (int i = 0; i < levels; ++i) inner = Type::List(inner);
  return inner;
}

TEST(MsgpackTest, MalformedInputIsAClearError) {
  // Msgpack objects must carry each attribute, null ones included, so this two-attribute type
  // rejects a map of one. The JSON decoder accepts the same omission.
  const Type ab = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  const Type filter =
      Type::Object({{"filter", Type::Set(Type::Object({{"name", Type::String()},
                                                       {"values", Type::List(Type::String())}}))},
                    {"id", Type::String()},
                    {"name", Type::String()}});
  std::string deep_dynamic;
  // Each layer declares its value to be dynamic again, so the nesting comes from the data while
  // the expected type stays flat. The depth limit has to count these layers too.
  for (int i = 0; i < 300; ++i) deep_dynamic += std::string("\x92\xc4\x09\"dynamic\"");
  deep_dynamic += "\xc0";
  // The length 01 2f is 303: two bytes for the map header and key, 300 nested one-element arrays
  // and a final nil. The lengths agree, so depth is what makes this fail.
  const std::string deep_refinement =
      FromHex("c8 01 2f 0c 81 05") + std::string(300, '\x91') + std::string("\xc0");
  // The length 04 01 is 1025: five bytes of map header, key and string header, then 1020 letters.
  // The payload is well formed and fails on its size.
  const std::string oversized_refinement =
      FromHex("c9 00 00 04 01 0c 81 02 da 03 fc") + std::string(1020, 'a');

  // Truncated input and lengths larger than the data must fail before memory is reserved for them;
  // db ff ff ff ff claims about 4 GiB with one byte behind it. Messages from inside a value carry
  // a path such as "[1]" or ".filter[0].name". Refinements must be one complete map with integer
  // keys and nothing after it, even though a valid one is dropped once read.
  const struct {
    Type type;
    std::string bytes;
    const char* error;
  } cases[] = {
      {Type::String(), "", "unexpected end of msgpack data"},
      {Type::String(), FromHex("a3 61"), "unexpected end of msgpack data"},
      {Type::String(), FromHex("db ff ff ff ff 61"), "unexpected end of msgpack data"},
      {Type::String(), FromHex("01"), "string required"},
      {Type::Number(), FromHex("01 01"), "unexpected data after the value (1 bytes)"},
      {Type::String(), FromHex("c1"), "invalid msgpack format byte"},
      {Type::Number(), FromHex("a3 61 62 63"), "invalid number \"abc\""},
      {Type::Number(), FromHex("c3"), "number required"},
      {Type::Number(), FromHex("cb 7f f8 00 00 00 00 00 00"), "NaN is not a number"},
      {Type::Number(), FromHex("cb 3f f0"), "unexpected end of msgpack data"},
      {Type::Bool(), FromHex("01"), "bool required"},
      {Type::List(Type::String()), FromHex("81 a1 61 a1 61"), "list required"},
      {Type::List(Type::String()), FromHex("92 a1 61"), "[1]: unexpected end of msgpack data"},
      {Type::List(Type::String()), FromHex("dd ff ff ff ff"), "msgpack length exceeds the data"},
      {Type::Map(Type::String()), FromHex("df ff ff ff ff 00"), "msgpack length exceeds the data"},
      {Type::Map(Type::String()), FromHex("81 01 a1 61"), "map keys must be strings"},
      {Type::Map(Type::String()), FromHex("81 a1 6b 01"), "[\"k\"]: string required"},
      {Type::Map(Type::String()), FromHex("82 a1 6b c0 a1 6b c0"), "duplicate map key \"k\""},
      {ab, FromHex("81 a1 61 c0"), "an object with 2 attributes is required (1 given)"},
      {ab, FromHex("80"), "an object with 2 attributes is required (0 given)"},
      {ab, FromHex("82 a1 61 c0 a1 7a c0"), "unsupported attribute \"z\""},
      {ab, FromHex("82 a1 61 c0 a1 61 c0"), "duplicate attribute \"a\""},
      {ab, FromHex("92 c0 c0"), "object required"},
      {filter,
       "\x83" + Str("filter") + "\x91\x82" + Str("name") + "\x01" + Str("values") + "\x90" +
           Str("id") + "\xc0" + Str("name") + "\xc0",
       ".filter[0].name: string required"},
      {Type::Tuple({Type::String(), Type::Bool()}), FromHex("91 a1 61"),
       "a tuple of 2 elements is required (1 given)"},
      {Type::Dynamic(), FromHex("a1 61"), "dynamic value must be a [type, value] array"},
      {Type::Dynamic(), FromHex("92 01 c0"), "dynamic value type must be bin"},
      {Type::Dynamic(), FromHex("92 c4 03 66 6f 6f c0"), "dynamic value: invalid JSON"},
      {Type::Dynamic(), FromHex("92 c4 05 22 66 6f 6f 22 c0"), "dynamic value: invalid type"},
      {Type::Dynamic(), FromHex("92 c4 ff 00"), "unexpected end of msgpack data"},
      {Type::Dynamic(), deep_dynamic, "value nested too deeply"},
      {Nested(Type::String(), 300), std::string(300, '\x91') + "\xc0", "value nested too deeply"},
      {Type::String(), FromHex("c7 02 0c c0 c0"), "invalid unknown value refinements"},
      {Type::String(), FromHex("c7 04 0c 81 a1 61 c0"), "invalid unknown value refinements"},
      {Type::String(), FromHex("c7 02 0c 81 01"), "invalid unknown value refinements"},
      {Type::String(), FromHex("c7 03 0c 81 01 c2 00"), "unexpected data after the value"},
      {Type::String(), deep_refinement, "invalid unknown value refinements"},
      {Type::String(), oversized_refinement, "unknown value refinements too long (1025 bytes)"},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeMsgpack(c.bytes, c.type);
    // Forty bytes are enough to identify a case, and the deep and oversized inputs would otherwise
    // fill the log.
    ASSERT_FALSE(v.ok()) << ToHex(c.bytes.substr(0, 40));
    EXPECT_NE(v.error().message().find(c.error), std::string::npos)
        << "got: " << v.error().message() << "\nwant: " << c.error;
  }
}

TEST(MsgpackTest, AcceptsEveryFormatOfAFamily) {
  // These rows use wider headers than the encoder would write, such as d9 01 61 for the one-letter
  // string a1 61. A bin value is accepted where a string is expected, and the repeated 1 in the
  // set collapses, leaving two elements.
  const struct {
    Type type;
    const char* hex;
    Value want;
  } cases[] = {
      {Type::String(), "d9 01 61", Value::String("a")},
      {Type::String(), "da 00 01 61", Value::String("a")},
      {Type::String(), "db 00 00 00 01 61", Value::String("a")},
      {Type::String(), "c4 01 61", Value::String("a")},
      {Type::List(Type::Bool()), "dc 00 01 c3", Value::List(Type::Bool(), {Value::Bool(true)})},
      {Type::List(Type::Bool()), "dd 00 00 00 01 c2",
       Value::List(Type::Bool(), {Value::Bool(false)})},
      {Type::Map(Type::Bool()), "de 00 01 a1 6b c3",
       Value::Map(Type::Bool(), {{"k", Value::Bool(true)}})},
      {Type::Map(Type::Bool()), "df 00 00 00 01 a1 6b c3",
       Value::Map(Type::Bool(), {{"k", Value::Bool(true)}})},
      {Type::Set(Type::Number()), "93 01 02 01",
       Value::Set(Type::Number(), {Value::Int(1), Value::Int(2)})},
      {Type::Object({}), "80", Value::Object(Type::Object({}), {})},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeMsgpack(FromHex(c.hex), c.type);
    ASSERT_TRUE(v.ok()) << c.hex << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.hex;
  }
}

TEST(MsgpackTest, StringsUseTheSmallestStrFormat) {
  const struct {
    // The lengths sit on the edges between formats: 31 is the last fixstr, 32 the first str8, 255
    // the last str8, 256 the first str16 and 65536 the first str32.
    size_t length;
    const char* header;
  } cases[] = {{0, "a0"},      {31, "bf"},        {32, "d9 20"},
               {255, "d9 ff"}, {256, "da 01 00"}, {65536, "db 00 01 00 00"}};
  for (const auto& c : cases) {
    const Value v = Value::String(std::string(c.length, 'x'));
    const std::string bytes = EncodeMsgpack(v);
    // Cutting the payload off the end leaves just the header to compare.
    EXPECT_EQ(ToHex(bytes.substr(0, bytes.size() - c.length)), c.header) << c.length;
    EXPECT_EQ(*DecodeMsgpack(bytes, Type::String()), v);
  }
}

TEST(MsgpackTest, ObjectAttributesAreWrittenSortedAndComplete) {
  const Type t =
      Type::Object({{"b", Type::String()}, {"a", Type::List(Type::String())}, {"C", Type::Bool()}});
  // Sorting is by byte value, so "C" (43) comes before "a" (61) and "b" (62) whatever the declared
  // order. The attributes that were not set are written as c0 and not left out, which the
  // decoder's count check relies on.
  EXPECT_EQ(ToHex(EncodeMsgpack(Value::Object(t, {{"b", Value::String("x")}}))),
            "83 a1 43 c0 a1 61 c0 a1 62 a1 78");
  // Any attribute order is accepted on the way in.
  Result<Value> v = DecodeMsgpack(FromHex("83 a1 62 a1 78 a1 43 c3 a1 61 90"), t);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->Get("C"), Value::Bool(true));
  EXPECT_EQ(v->Get("a"), Value::List(Type::String(), {}));
}

TEST(MsgpackTest, InvalidUTF8InStringsIsReplaced) {
  struct Case {
    std::string name;
    std::string in, want;  // spaced hex
  };
  // The replacement character is ef bf bd, three bytes for one bad byte, so the header has to
  // change as well: a2 61 ff becomes a4 61 ef bf bd. The ff inside bin data and the string-like
  // bytes inside an extension are not strings and stay as they are. Input that is cut short is
  // returned whole, not partly rewritten.
  const Case cases[] = {
      {"valid bytes stay, whatever they encode", "93 a1 61 c4 01 ff d4 00 00",
       "93 a1 61 c4 01 ff d4 00 00"},
      {"a string in an array", "92 a2 61 ff 01", "92 a4 61 ef bf bd 01"},
      {"map keys and values", "81 a1 fe a1 80", "81 a3 ef bf bd a3 ef bf bd"},
      {"a string in an ext payload is no string", "c7 02 00 a1 ff", "c7 02 00 a1 ff"},
      {"a string cut short: unchanged", "92 01 a3 61 ff", "92 01 a3 61 ff"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(ToHex(ToValidUTF8Msgpack(FromHex(tc.in))), tc.want) << tc.name;
  }
  // A fixstr that outgrows 31 bytes gets a str8 header.
  const std::string grown = ToValidUTF8Msgpack(Str(std::string(11, '\xff')));
  // Each of the 11 bad bytes gets its own replacement, giving 33 bytes of text behind a two-byte
  // header; 0x21 is 33.
  ASSERT_EQ(grown.size(), 2u + 33u);
  EXPECT_EQ(ToHex(grown.substr(0, 5)), "d9 21 ef bf bd");
  Result<Value> back = DecodeMsgpack(grown, Type::String());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->AsString().size(), 33u);
}

}  // namespace
}  // namespace tfsdk::schema
