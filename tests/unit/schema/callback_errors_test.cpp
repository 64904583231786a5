// What a callback hands back to the framework: errors with a kind, a detail
// and an attribute; the provider's shared value; several attributes set at
// once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/meta.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/stop.h"

namespace tfsdk::schema {
namespace {

// Checks what passes between callbacks and the framework. An Error grows by chained calls that
// return new values, a Meta holds one shared pointer that is read back by a type-checked cast, and
// SetAll writes a batch of attributes into a ResourceData and returns a single error. The last
// test follows an error the whole way, from a data source's Read through the provider server into
// a diagnostic of the response. Throughout, an Error that converts to false means success.
TEST(ErrorTest, KindSurvivesWhatCallersAddToTheMessage) {
  const Error gone = Error::NotFound("Invalid server").WithDetail("look").AtAttribute("label");
  const Error said = gone.Prefixed("Error getting instance (1): ");
  EXPECT_TRUE(said.Is(ErrorKind::kNotFound));
  EXPECT_EQ(said.message(), "Error getting instance (1): Invalid server");
  EXPECT_EQ(said.detail(), "look");
  EXPECT_EQ(said.attribute(), "label");
  // The original is a value of its own: unchanged by what was built from it.
  EXPECT_EQ(gone.message(), "Invalid server");

  EXPECT_TRUE(Error::FromApi("x").Is(ErrorKind::kFromApi));
  EXPECT_TRUE(Error::InvalidInput("x").Is(ErrorKind::kInvalidInput));
  EXPECT_TRUE(Interrupted("the wait").Is(ErrorKind::kInterrupted));
  EXPECT_EQ(Error::New("x").kind(), ErrorKind::kOther);
  // A default Error is success and so has no kind to match, not even kOther, which is what New
  // gives a failure without a more exact kind.
  EXPECT_FALSE(Error().Is(ErrorKind::kOther));
  EXPECT_FALSE(Error().Prefixed("never: "));  // success stays success
  // Equality looks at the kind too: the messages are both "x" here.
  EXPECT_NE(Error::New("x"), Error::NotFound("x"));
}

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
  // The full type name is matched, so renaming Client or moving it out of the anonymous namespace
  // breaks this check. For std::string only the "std::" prefix is matched, because its full
  // spelling differs between standard libraries.
  EXPECT_NE(other.error().message().find("is a tfsdk::schema::(anonymous namespace)::Client"),
            std::string::npos)
      << other.error().message();
  EXPECT_NE(other.error().message().find("not a std::"), std::string::npos);

  EXPECT_TRUE(Meta().empty());
  EXPECT_EQ(Meta().As<Client>().error().message(), "the provider is not configured");
  // A null pointer counts as no value at all, just like a default Meta.
  EXPECT_TRUE(Meta::Of(std::shared_ptr<Client>()).empty());
}

TEST(ResourceDataTest, SetAllSetsEveryAttributeAndReturnsTheFirstFailure) {
  SchemaMap schema{{"id", {.Type = ValueType::kString, .Computed = true}},
                   {"name", {.Type = ValueType::kString, .Computed = true}},
                   {"size", {.Type = ValueType::kInt, .Computed = true}},
                   {"ratio", {.Type = ValueType::kFloat, .Computed = true}}};
  const Type t = Type::Object({{"id", Type::String()},
                               {"name", Type::String()},
                               {"size", Type::Number()},
                               {"ratio", Type::Number()}});
  ResourceData d(schema, Value::Null(t), Value::Null(t), Value::Null(t));
  // Two entries are bad, the misspelt "nmae" and the infinite ratio. The error must be the one for
  // "nmae", while "name" and "size" must still be set, so a failure does not end the batch.
  const Error err = d.SetAll({{"nmae", "typo"},
                              {"name", "web"},
                              {"ratio", std::numeric_limits<double>::infinity()},
                              {"size", 3}});
  EXPECT_EQ(err.message(), "Invalid address to set: \"nmae\"");
  EXPECT_EQ(d.GetString("name"), "web");
  EXPECT_EQ(d.GetInt("size"), 3);
  // A refused value must not count as written, or it would be recorded later as if the callback
  // had set it.
  EXPECT_FALSE(d.written().contains("ratio"));
  EXPECT_EQ(d.SetAll({{"ratio", std::nan("")}}).message(), "ratio: the number must be finite");
  EXPECT_FALSE(d.SetAll({{"ratio", 0.5}, {"name", std::string("db")}}));
}

TEST(CallbackErrorTest, DetailAndAttributeReachTheHostsDiagnostic) {
  Resource ds;
  ds.Schema["label"] = Schema{.Type = ValueType::kString, .Optional = true};
  ds.Read = [](ResourceData&, const Meta&) {
    return Error::InvalidInput("Error reading thing")
        .WithDetail("the label names no thing")
        .AtAttribute("label");
  };
  Provider p;
  p.DataSourcesMap["t_ds"] = ds;
  auto server = NewProviderServer(p);
  const Type t = Type::Object({{"id", Type::String()}, {"label", Type::String()}});
  auto resp = server->ReadDataSource(
      "t_ds", DynamicValue{EncodeMsgpack(Value::Object(t, {{"label", Value::String("x")}})), ""});
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  const Diagnostic& diag = resp.diagnostics[0];
  EXPECT_EQ(diag.summary, "Error reading thing");
  EXPECT_EQ(diag.detail, "the label names no thing");
  ASSERT_EQ(diag.attribute.size(), 1u);
  EXPECT_EQ(diag.attribute[0].kind, AttributePathStep::Kind::kAttributeName);
  EXPECT_EQ(diag.attribute[0].name, "label");
}

}  // namespace
}  // namespace tfsdk::schema
