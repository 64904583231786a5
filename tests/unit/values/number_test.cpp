/*
 * Tests Number, which holds an integer, a double or decimal text and remembers which one in
 * form(). Text() reduces all three to one plain decimal spelling, and the equality tests expect
 * numbers to match on that value and not on the form. Conversions to int64_t give a result when it
 * is exact and nullopt otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tfsdk/schema/value.h"

namespace tfsdk::schema {
namespace {

TEST(NumberTest, TextIsCanonicalPlainDecimal) {
  // Exponents are expanded, and a plus sign, surplus zeros and the sign of zero are dropped:
  // -12.5e+1 becomes -125. The form stays kText even when the result is a whole number.
  const struct {
    const char* in;
    const char* text;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-0.000", "0"},
      {"00012", "12"},
      {"+3", "3"},
      {"1.50", "1.5"},
      {".5", "0.5"},
      {"1.", "1"},
      {"1e3", "1000"},
      {"1.5E-7", "0.00000015"},
      {"-12.5e+1", "-125"},
      {"0.1", "0.1"},
      {"100000000000000000000", "100000000000000000000"},
      {"123456789012345678901234567890.0000000000000000000000000001",
       "123456789012345678901234567890.0000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    Result<Number> n = Number::FromText(c.in);
    ASSERT_TRUE(n.ok()) << c.in << ": " << n.error().message();
    EXPECT_EQ(n->Text(), c.text) << c.in;
    EXPECT_EQ(n->form(), Number::Form::kText);
  }
}

TEST(NumberTest, FromTextRejectsWhatIsNotADecimal) {
  // The whole string must be a number, so a space at either end fails. Size is limited too: 1e400
  // and -2e308 exceed the range of a double. At the small end 1e-5000 is refused, while -1e-400 is
  // accepted and used further down.
  const char* cases[] = {"",      "-",           "+",      ".",     "e5",     "1e",     "1e+",
                         "abc",   "1.2.3",       " 1",     "1 ",    "0x10",   "Inf",    "NaN",
                         "1_000", "1e999999999", "1e5000", "1e400", "-2e308", "1e-5000"};
  for (const char* in : cases) EXPECT_FALSE(Number::FromText(in).ok()) << in;
}

TEST(NumberTest, DoubleTextIsTheShortestExactDecimal) {
  // Fractions get the fewest digits that read back as the same double, so 0.1 has no long tail.
  // Whole numbers are written out in full, as 2^60 and the largest double show.
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e21, "1000000000000000000000"},
      {1152921504606846976.0, "1152921504606846976"},  // 2^60: exact, not rounded to ...7000
      {1.7976931348623157e308,
       "17976931348623157081452742373170435679807056752584499659891747680315726"
       "07800285387605895586327668781715404589535143824642343213268894641827684"
       "67546703537516986049910576551282076245490090389328944075868508455133942"
       "30458323690322294816580855933212334827479782620414472316873817718091929"
       "9881250404026184124858368"},
      {1.5e-7, "0.00000015"},
      {-0.0, "0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Number::FromDouble(c.d).Text(), c.text) << c.d;
  const std::string tiny = Number::FromDouble(5e-324).Text();
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  // The smallest positive double is 5e-324: "0." takes two characters, then come 323 zeros and the
  // 5, which makes 326.
  EXPECT_EQ(tiny.size(), 326u);
}

TEST(NumberTest, EqualityIsOnTheDecimalValueWhateverTheForm) {
  EXPECT_EQ(Number::FromInt(1), Number::FromDouble(1.0));
  EXPECT_EQ(Number::FromInt(1), *Number::FromText("1.000"));
  EXPECT_EQ(Number::FromDouble(0.1), *Number::FromText("0.1"));
  EXPECT_EQ(*Number::FromText("1e2"), Number::FromInt(100));
  EXPECT_EQ(Number::FromInt(0), Number::FromDouble(-0.0));
  EXPECT_EQ(Number::FromInt(int64_t{1} << 60), Number::FromDouble(1152921504606846976.0));
  EXPECT_FALSE(Number::FromInt(1) == Number::FromInt(2));
  // Both texts round to the same double, so the comparison must work on decimal digits. The next
  // check is similar, since 2^63 and the int64_t maximum also meet as doubles.
  EXPECT_FALSE(*Number::FromText("0.1") == *Number::FromText("0.10000000000000001"));
  EXPECT_FALSE(*Number::FromText("9223372036854775808") ==
               Number::FromInt(std::numeric_limits<int64_t>::max()));
}

TEST(NumberTest, ConversionsAreExactOrAbsent) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(Number::FromText("-9223372036854775808")->AsInt64(), min);
  EXPECT_EQ(Number::FromText("9223372036854775807")->AsInt64(), max);
  EXPECT_EQ(Number::FromText("9223372036854775808")->AsInt64(), std::nullopt);
  EXPECT_EQ(Number::FromText("1.5")->AsInt64(), std::nullopt);
  // This double is 2^63, one past the maximum, and must be refused before a cast that would be
  // undefined. Its negative is exactly the minimum and fits.
  EXPECT_EQ(Number::FromDouble(9223372036854775808.0).AsInt64(), std::nullopt);
  EXPECT_EQ(Number::FromDouble(-9223372036854775808.0).AsInt64(), min);
  EXPECT_EQ(Number::FromDouble(42.0).AsInt64(), 42);
  EXPECT_EQ(Number::FromDouble(std::numeric_limits<double>::infinity()).AsInt64(), std::nullopt);

  EXPECT_TRUE(Number::FromText("12.000")->IsInteger());
  EXPECT_FALSE(Number::FromText("12.5")->IsInteger());
  EXPECT_FALSE(Number::FromDouble(std::numeric_limits<double>::infinity()).IsInteger());

  EXPECT_DOUBLE_EQ(Number::FromText("0.1")->AsDouble(), 0.1);
  EXPECT_EQ(Number::FromText("1.7976931348623157e308")->AsDouble(), 1.7976931348623157e308);
  // Too small for a double, the value becomes zero instead of an error.
  EXPECT_EQ(Number::FromText("-1e-400")->AsDouble(), 0.0);
  EXPECT_EQ(Number().AsInt64(), 0);
}

}  // namespace
}  // namespace tfsdk::schema
