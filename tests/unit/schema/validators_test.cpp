// The stock validators and the quoting their messages use.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tfsdk/schema/validators.h"

namespace tfsdk::schema {
namespace {

using namespace testing;

// Checks the errors of the stock validators and the quoting of their messages. NoZeroValues
// refuses an empty string and a zero number but accepts null, so an unset value passes.
// StringValidator wraps a callback and hands on its error text unchanged.
TEST(ValidatorsTest, NoZeroValuesAndStringValidator) {
  EXPECT_TRUE(NoZeroValues(S("x"), "domain").Errors.empty());
  ASSERT_EQ(NoZeroValues(S(""), "domain").Errors.size(), 1u);
  EXPECT_EQ(NoZeroValues(S(""), "domain").Errors[0].message(),
            "\"domain\" must not be empty, got \"\"");
  EXPECT_EQ(NoZeroValues(I(0), "port").Errors[0].message(), "\"port\" must not be zero, got 0");
  EXPECT_TRUE(NoZeroValues(NullS(), "domain").Errors.empty());

  // An empty Error means the value is accepted. The comparison is exact, so "V4" is refused.
  auto v = StringValidator([](const std::string& s, const std::string& key) {
    return s == "v4" ? Error() : Error::New(Quote(key) + " must be either 'v4' or 'v6', got: " + s);
  });
  EXPECT_TRUE(v(S("v4"), "ip_type").Errors.empty());
  EXPECT_EQ(v(S("V4"), "ip_type").Errors[0].message(),
            "\"ip_type\" must be either 'v4' or 'v6', got: V4");
  // A number gives one error from this string validator; its text is left open.
  EXPECT_EQ(v(I(1), "ip_type").Errors.size(), 1u);
}

TEST(ValidatorsTest, Quote) {
  struct Case {
    std::string in, want;
  };
  // The bytes c3 a9 form one UTF-8 character and stay as they are, while ff cannot occur in UTF-8
  // and is escaped like the control byte 01.
  for (const auto& c : std::vector<Case>{{"abc", "\"abc\""},
                                         {"a\"b\\c", "\"a\\\"b\\\\c\""},
                                         {"l1\nl2\t", "\"l1\\nl2\\t\""},
                                         {std::string("\x01", 1), "\"\\x01\""},
                                         {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                                         {"\xff", "\"\\xff\""}}) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tfsdk::schema
