// What kind of failure the client reports: the service's refusals are
// kFromApi, and the refusals that mean "no such object" kNotFound, by the
// wording of the area they come from.
#include <gtest/gtest.h>

#include "nimbokit/nimbokit.h"
#include "nimbokit/not_found.h"
#include "nimbokit/server.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using tfsdk::Error;
using tfsdk::ErrorKind;

TEST(NotFound, OnlyTheServicesRefusalInTheAreasWordingIsMarked) {
  struct Case {
    Error err;
    std::string_view words;
    Wording wording;
    ErrorKind want;
  };
  const Case cases[] = {
      {Error::FromApi("Invalid server.  Check SUBID value"), "Invalid server",
       Wording::kStartsWith, ErrorKind::kNotFound},
      {Error::FromApi("Unable: Invalid server"), "Invalid server", Wording::kStartsWith,
       ErrorKind::kFromApi},
      {Error::FromApi("Unable: Invalid server"), "Invalid server", Wording::kContains,
       ErrorKind::kNotFound},
      {Error::FromApi("Firewall group not found"), "not found", Wording::kContains,
       ErrorKind::kNotFound},
      {Error::FromApi("Rate limit"), "not found", Wording::kContains, ErrorKind::kFromApi},
      // Not the service's answer: a failure on the way is never "gone".
      {Error::New("GET \"x\": Invalid server"), "Invalid server", Wording::kContains,
       ErrorKind::kOther},
      {Error(), "Invalid server", Wording::kContains, ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    const Error marked = MarkNotFound(c.err, c.words, c.wording);
    EXPECT_EQ(marked.kind(), c.want) << c.err.message();
    EXPECT_EQ(marked.message(), c.err.message());
    EXPECT_EQ(static_cast<bool>(marked), static_cast<bool>(c.err));
  }
}

TEST(NotFound, TheServerReadSaysAnUnknownIDIsNotFound) {
  testing::RecordingServer server;
  auto client = NewClient(nullptr, "KEY");
  ASSERT_TRUE(client->SetBaseURL(server.url()).ok());
  client->SetRateLimit(std::chrono::nanoseconds(0));
  const Context& ctx = Context::Background();

  server.SetReply({412, "Invalid server.  Check SUBID value"});
  auto gone = client->Server->GetServer(ctx, "1");
  EXPECT_TRUE(gone.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(gone.error().message(), "Invalid server.  Check SUBID value");

  server.SetReply({500, "Internal error"});
  EXPECT_TRUE(client->Server->GetServer(ctx, "1").error().Is(ErrorKind::kFromApi));
  EXPECT_TRUE(client->Server->Halt(ctx, "1").Is(ErrorKind::kFromApi));
}

}  // namespace
}  // namespace nimbokit
