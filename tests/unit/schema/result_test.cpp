// Errors as values: the kind survives what callers add to the message.
#include <gtest/gtest.h>

#include "tfsdk/result.h"
#include "tfsdk/stop.h"

namespace tfsdk {
namespace {

TEST(ErrorTest, KindSurvivesWhatCallersAddToTheMessage) {
  const Error gone = Error::NotFound("Invalid server").WithDetail("look").AtAttribute("label");
  const Error said = gone.Prefixed("Error getting instance (1): ");
  EXPECT_TRUE(said.Is(ErrorKind::kNotFound));
  EXPECT_EQ(said.message(), "Error getting instance (1): Invalid server");
  EXPECT_EQ(said.detail(), "look");
  EXPECT_EQ(said.attribute(), "label");
  EXPECT_EQ(said.Suffixed("; kept").message(), "Error getting instance (1): Invalid server; kept");
  EXPECT_TRUE(said.WithMessage("masked").Is(ErrorKind::kNotFound));
  EXPECT_EQ(said.WithMessage("masked").detail(), "look");
  // The original is a value of its own: unchanged by what was built from it.
  EXPECT_EQ(gone.message(), "Invalid server");

  EXPECT_TRUE(Error::FromApi("x").Is(ErrorKind::kFromApi));
  EXPECT_TRUE(Error::InvalidInput("x").Is(ErrorKind::kInvalidInput));
  EXPECT_TRUE(Interrupted("the wait").Is(ErrorKind::kInterrupted));
  EXPECT_EQ(Error::New("x").kind(), ErrorKind::kOther);
  EXPECT_FALSE(Error().Is(ErrorKind::kOther));
  EXPECT_FALSE(Error().Prefixed("never: "));  // success stays success
  EXPECT_NE(Error::New("x"), Error::NotFound("x"));
}

}  // namespace
}  // namespace tfsdk
