// The provider's shared value, read back by a checked cast.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tfsdk/schema/meta.h"

namespace tfsdk::schema {
namespace {

// Stores a shared pointer in a Meta and reads it back with As, which succeeds for the stored type
// and otherwise returns an error that names both types.
struct Client {
  std::string name;
};

TEST(MetaTest, TheSharedValueIsReadBackOnlyAsItsOwnType) {
  const Meta meta = Meta::Of(std::make_shared<Client>(Client{"api"}));
  auto client = meta.As<Client>();
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->name, "api");

  auto other = meta.As<std::string>();
  ASSERT_FALSE(other.ok());
  // The name is matched with its namespaces, so moving Client elsewhere changes the expected text.
  EXPECT_NE(other.error().message().find("is a tfsdk::schema::(anonymous namespace)::Client"),
            std::string::npos)
      << other.error().message();
  EXPECT_NE(other.error().message().find("not a std::"), std::string::npos);

  EXPECT_TRUE(Meta().empty());
  EXPECT_EQ(Meta().As<Client>().error().message(), "the provider is not configured");
  // Wrapping a null pointer gives an empty Meta, not one that holds null.
  EXPECT_TRUE(Meta::Of(std::shared_ptr<Client>()).empty());
}

}  // namespace
}  // namespace tfsdk::schema
