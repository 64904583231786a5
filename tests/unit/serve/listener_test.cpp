// The port range from the environment and listening inside it.
#include <gtest/gtest.h>

#include "tfsdk/serve/listener.h"

namespace tfsdk::serve {
namespace {

// Checks how the two port limits are parsed and how a listener is opened between them. Unset and
// empty limits both give 0 to 0, which ListenInRange takes as leave to let the system choose a
// port. Signs are accepted and negative values parse; they are passed over only when listening.
TEST(ParsePortRange, ParsesDecimal32BitValues) {
  struct Case {
    const char* min;
    const char* max;
    bool ok;
    int64_t want_min, want_max;
  };
  const Case cases[] = {
      {"10000", "25000", true, 10000, 25000},
      {nullptr, nullptr, true, 0, 0},
      {"", "", true, 0, 0},
      {"+7", "8", true, 7, 8},
      {"-5", "3", true, -5, 3},
      {"2147483647", "2147483647", true, 2147483647, 2147483647},
      {"2147483648", "2147483648", false, 0, 0},
      {"10x", "20", false, 0, 0},
      {"10", " 20", false, 0, 0},
      {"+-1", "2", false, 0, 0},
      {"+", "2", false, 0, 0},
      {"30", "20", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto got = ParsePortRange(c.min, c.max);
    // Null limits are replaced in the message because streaming a null char pointer is undefined.
    ASSERT_EQ(got.ok(), c.ok) << (c.min ? c.min : "(unset)") << ".." << (c.max ? c.max : "(unset)");
    if (c.ok) {
      EXPECT_EQ(got->min, c.want_min);
      EXPECT_EQ(got->max, c.want_max);
    }
  }
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(ParsePortRange("abc", "1")
                .error()
                .message()
                .rfind("couldn't get value from PLUGIN_MIN_PORT", 0),
            0u);
  EXPECT_EQ(ParsePortRange("1", "abc")
                .error()
                .message()
                .rfind("couldn't get value from PLUGIN_MAX_PORT", 0),
            0u);
}

TEST(ListenInRange, SkipsTakenPortsAndPortsThatCannotExist) {
  auto first = ListenInRange({0, 0});  // system-chosen port
  ASSERT_TRUE(first.ok()) << first.error().message();
  // `first` stays open to the end of the test, which keeps this port taken for the one-port range
  // below.
  int taken = first->port();
  ASSERT_GT(taken, 0);

  auto only_taken = ListenInRange({taken, taken});
  ASSERT_FALSE(only_taken.ok());
  EXPECT_EQ(only_taken.error().message(), "Couldn't bind plugin TCP listener");

  // Negative ports and ports past 65535 are skipped, not errors.
  EXPECT_FALSE(ListenInRange({-3, -1}).ok());
  EXPECT_FALSE(ListenInRange({65536, 2147483647}).ok());
}

}  // namespace
}  // namespace tfsdk::serve
