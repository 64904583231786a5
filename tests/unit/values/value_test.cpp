/*
 * Pins down the rules that Value keeps when it is built, compared and read. Building a value fits
 * it to its type: sets lose duplicates, while objects and tuples are padded with nulls or trimmed.
 * Equality ignores order in sets but not in lists, and keeps null, unknown and empty apart.
 * Accessors used on the wrong kind give empty results instead of failing.
 */
#include <gtest/gtest.h>

#include "tfsdk/schema/value.h"

namespace tfsdk::schema {
namespace {

Type Rule() {
  return Type::Object({{"port", Type::Number()}, {"proto", Type::String()}});
}

// Both attributes are known, so two calls with the same arguments give elements that a set merges.
Value RuleVal(int64_t port, std::string proto) {
  return Value::Object(Rule(), {{"port", Value::Int(port)}, {"proto", Value::String(proto)}});
}

TEST(ValueTest, SetsDropDuplicatesAndKeepFirstAppearanceOrder) {
  // Numbers are compared by value, not by how they were made: 3.0 repeats 3 and the text 1.0
  // repeats 1, so 3, 1, 3.0, 1.0, 2 leaves 3, 1, 2.
  Value s = Value::Set(Type::Number(), {Value::Int(3), Value::Int(1), Value::Float(3.0),
                                        Value::Num(*Number::FromText("1.0")), Value::Int(2)});
  // Has to stop the test on failure, since the lines below index up to element 2.
  ASSERT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Elements()[0], Value::Int(3));
  EXPECT_EQ(s.Elements()[1], Value::Int(1));
  EXPECT_EQ(s.Elements()[2], Value::Int(2));
}

TEST(ValueTest, SetEqualityIgnoresOrder) {
  Value a = Value::Set(Rule(), {RuleVal(22, "tcp"), RuleVal(53, "udp"), RuleVal(80, "tcp")});
  Value b = Value::Set(Rule(), {RuleVal(80, "tcp"), RuleVal(22, "tcp"), RuleVal(53, "udp")});
  // Differs from the first set only in the protocol of port 53, so the lengths match and the
  // elements themselves must decide.
  Value c = Value::Set(Rule(), {RuleVal(80, "tcp"), RuleVal(22, "tcp"), RuleVal(53, "tcp")});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  // Sets nested in lists compare as sets too.
  EXPECT_EQ(Value::List(a.type(), {a}), Value::List(b.type(), {b}));
  // A list of the same elements in another order is a different list.
  Value la = Value::List(Type::String(), {Value::String("x"), Value::String("y")});
  Value lb = Value::List(Type::String(), {Value::String("y"), Value::String("x")});
  EXPECT_FALSE(la == lb);
}

TEST(ValueTest, SetElementsWithUnknownsAreNeverMerged) {
  // The port is unknown and proto, being left out, is null. One unknown attribute is enough to
  // keep the whole object from being merged.
  Value partly = Value::Object(Rule(), {{"port", Value::Unknown(Type::Number())}});
  Value s = Value::Set(Rule(), {partly, partly, RuleVal(1, "tcp"), RuleVal(1, "tcp")});
  // Both copies of the partly unknown object stay and the two known rules become one: 2 + 1 = 3.
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_FALSE(s.IsWhollyKnown());
  // The right side has one partly unknown element where the left has two, so repeats count in set
  // equality. The next check shows that order still does not.
  EXPECT_FALSE(s == Value::Set(Rule(), {partly, RuleVal(1, "tcp")}));
  EXPECT_EQ(s, Value::Set(Rule(), {RuleVal(1, "tcp"), partly, partly}));
}

TEST(ValueTest, ObjectHasExactlyTheTypesAttributes) {
  Value v = Value::Object(Rule(), {{"port", Value::Int(1)}, {"extra", Value::Bool(true)}});
  // The type decides the attributes: proto is filled in as a null String, extra is dropped, and
  // port and proto make 2.
  EXPECT_EQ(v.Attributes().size(), 2u);
  EXPECT_EQ(v.Get("port"), Value::Int(1));
  EXPECT_TRUE(v.Get("proto").IsNull());
  EXPECT_EQ(v.Get("proto").type(), Type::String());
  EXPECT_TRUE(v.Get("extra").IsNull());  // absent: the null String value
  EXPECT_TRUE(v.type() == Rule());
}

TEST(ValueTest, NullUnknownAndKnownAreDistinct) {
  const Type t = Type::List(Type::String());
  const Value values[] = {Value::Null(t), Value::Unknown(t), Value::List(Type::String(), {}),
                          Value::Null(Type::Number()), Value::Unknown(Type::Dynamic())};
  // Compares each value with every other, both ways round. Only a value and itself may be equal,
  // so two nulls or two unknowns of different types differ as well.
  for (size_t i = 0; i < std::size(values); ++i) {
    for (size_t j = 0; j < std::size(values); ++j) {
      EXPECT_EQ(values[i] == values[j], i == j) << i << " vs " << j;
    }
  }
  EXPECT_TRUE(Value().IsNull());
  EXPECT_EQ(Value().type(), Type::String());
}

TEST(ValueTest, WhollyKnownLooksAtEveryDepth) {
  const Type inner = Type::Map(Type::String());
  // Puts the leaf in a map, in a list, in an object, so that an unknown is found only by looking
  // three levels down.
  auto nest = [&](Value leaf) {
    Value m = Value::Map(Type::String(), {{"k", leaf}});
    Value l = Value::List(inner, {m});
    return Value::Object(Type::Object({{"l", l.type()}}), {{"l", l}});
  };
  EXPECT_TRUE(nest(Value::String("x")).IsWhollyKnown());
  // A null counts as known: it says that there is no value, not that the value is still to come.
  EXPECT_TRUE(nest(Value::Null(Type::String())).IsWhollyKnown());
  EXPECT_FALSE(nest(Value::Unknown(Type::String())).IsWhollyKnown());
  // IsKnown looks at the outermost value only, so the buried unknown does not change its answer.
  EXPECT_TRUE(nest(Value::Unknown(Type::String())).IsKnown());
  EXPECT_FALSE(Value::Unknown(Type::Bool()).IsWhollyKnown());
}

TEST(ValueTest, AccessorsOnOtherKindsReturnEmptyValues) {
  const Value values[] = {Value::Int(5), Value::Null(Type::String()), Value::Unknown(Rule()),
                          Value::String("s")};
  // The unknown object has a port in its type, yet Get still returns a null. The length of a
  // string value is 0, not its character count.
  for (const Value& v : values) {
    EXPECT_TRUE(v.Elements().empty());
    EXPECT_TRUE(v.Get("port").IsNull());
    EXPECT_EQ(v.Length(), 0u);
  }
  // Accessors do not convert: the text "true" is not read as a Bool, nor "7" as a number.
  EXPECT_EQ(Value::Int(5).AsString(), "");
  EXPECT_FALSE(Value::String("true").AsBool());
  EXPECT_EQ(Value::String("7").AsNumber(), Number::FromInt(0));
}

TEST(ValueTest, TupleHasOneElementPerType) {
  const Type t = Type::Tuple({Type::String(), Type::Number()});
  // The missing second element is filled with a null, and below a third one is cut off, so the
  // length is 2 either way.
  Value shorter = Value::Tuple(t, {Value::String("a")});
  ASSERT_EQ(shorter.Length(), 2u);
  EXPECT_TRUE(shorter.Elements()[1].IsNull());
  EXPECT_EQ(Value::Tuple(t, {Value::String("a"), Value::Int(1), Value::Int(2)}).Length(), 2u);
  // Without a tuple type the elements' own types make one.
  EXPECT_EQ(Value::Tuple(Type::String(), {Value::Bool(true)}).type(), Type::Tuple({Type::Bool()}));
}

}  // namespace
}  // namespace tfsdk::schema
