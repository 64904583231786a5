// Log lines in the host's structured format.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tfsdk/serve/hclog.h"

namespace tfsdk::serve {
namespace {

// Parses a log line back as JSON and checks its fields, with a UTC timestamp of six decimals. The
// byte ff is not valid UTF-8, so the parse would throw if it were written out raw.
TEST(HclogLine, IsJsonTheHostParses) {
  auto line = nlohmann::json::parse(HclogLine("info", "configuring server automatic mTLS",
                                              {{"error", std::string("bad \xff byte\n")}}));
  EXPECT_EQ(line["@level"], "info");
  EXPECT_EQ(line["@message"], "configuring server automatic mTLS");
  ASSERT_TRUE(line["@timestamp"].is_string());
  EXPECT_TRUE(std::regex_match(line["@timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_TRUE(line["error"].is_string());
}

}  // namespace
}  // namespace tfsdk::serve
