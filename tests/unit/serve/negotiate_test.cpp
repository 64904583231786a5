// Negotiating the protocol version with the host.
#include <gtest/gtest.h>

#include "tfsdk/serve/negotiate.h"

namespace tfsdk::serve {
namespace {

// Checks that the highest version common to both sides wins, whatever the order of the host's
// list. Without a match the result is 4, as for "6". An entry that is not a plain number is
// skipped with a warning that quotes it; a wholly empty list gives none, but an empty entry
// between commas does.
TEST(NegotiateVersion, PicksHighestOfferedVersionTheHostLists) {
  struct Case {
    const char* host;
    int version;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"5", 5, {}},
      {"4,5", 5, {}},
      {"5,6", 5, {}},
      {"6,5", 5, {}},
      {"4", 4, {}},
      {"", 4, {}},
      {"6", 4, {}},
      {"x,5", 5, {"server sent invalid plugin version \"x\""}},
      {" 5", 4, {"server sent invalid plugin version \" 5\""}},
      {"5,,6", 5, {"server sent invalid plugin version \"\""}},
      {"a\"b\n", 4, {"server sent invalid plugin version \"a\\\"b\\n\""}},
      {"99999999999999999999,5",
       5,
       {"server sent invalid plugin version \"99999999999999999999\""}},
  };
  for (const Case& c : cases) {
    Negotiated got = NegotiateVersion(c.host);
    EXPECT_EQ(got.version, c.version) << "host list: " << c.host;
    EXPECT_EQ(got.warnings, c.warnings) << "host list: " << c.host;
  }
}

}  // namespace
}  // namespace tfsdk::serve
