// The handshake line the host reads.
#include <gtest/gtest.h>

#include <regex>

#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/handshake.h"

namespace tfsdk::serve {
namespace {

// Checks the line's fixed text and its final newline. Without a certificate the last field is
// empty but its separator stays; with one, the pattern admits no "=" padding.
TEST(HandshakeLine, SixFieldsAndUnpaddedCertificate) {
  EXPECT_EQ(HandshakeLine(5, "127.0.0.1:10000", ""), "1|5|tcp|127.0.0.1:10000|grpc|\n");
  auto cert = GenerateCertificate();
  std::string line = HandshakeLine(5, "127.0.0.1:10000", cert->der);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(1\|5\|tcp\|127\.0\.0\.1:10000\|grpc\|[A-Za-z0-9+/]{51,}\n)")))
      << line;
}

}  // namespace
}  // namespace tfsdk::serve
