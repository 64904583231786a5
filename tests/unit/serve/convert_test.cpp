// Wire conversion of the provider server's answers.
#include <gtest/gtest.h>

#include "tfsdk/serve/convert.h"

namespace tfsdk::serve {
namespace {

// Converts the provider server's answers with ToProto and reads the protobuf messages back field
// by field. One test covers values and diagnostics, the other the schema response, where a block
// must be present even if the source schema is empty.
TEST(Convert, NullValuesAreMsgpackNilAndDiagnosticsKeepSeverityAndPath) {
  tfplugin5::DynamicValue out;
  ToProto(schema::DynamicValue{}, &out);
  // The byte c0 is nil in msgpack, so a default value is sent as an explicit null and not as an
  // empty field.
  EXPECT_EQ(out.msgpack(), std::string(1, '\xc0'));
  EXPECT_TRUE(out.json().empty());

  using Kind = schema::AttributePathStep::Kind;
  // The path uses each kind of step once, and each must land in its own field of the wire step.
  schema::Diagnostics diags = {
      {schema::Diagnostic::Severity::kError,
       "bad",
       "detail",
       {{Kind::kAttributeName, "filter", 0},
        {Kind::kElementKeyInt, "", 2},
        {Kind::kElementKeyString, "k", 0}}},
      {schema::Diagnostic::Severity::kWarning, "meh", "", {}},
  };
  google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic> wire;
  ToProto(diags, &wire);
  ASSERT_EQ(wire.size(), 2);
  EXPECT_EQ(wire[0].severity(), tfplugin5::Diagnostic::ERROR);
  EXPECT_EQ(wire[0].summary(), "bad");
  EXPECT_EQ(wire[0].detail(), "detail");
  ASSERT_EQ(wire[0].attribute().steps_size(), 3);
  EXPECT_EQ(wire[0].attribute().steps(0).attribute_name(), "filter");
  EXPECT_EQ(wire[0].attribute().steps(1).element_key_int(), 2);
  EXPECT_EQ(wire[0].attribute().steps(2).element_key_string(), "k");
  EXPECT_EQ(wire[1].severity(), tfplugin5::Diagnostic::WARNING);
  // An empty path leaves the field unset; it does not send a path with no steps.
  EXPECT_FALSE(wire[1].has_attribute());
}

TEST(Convert, SchemaAlwaysCarriesABlock) {
  schema::GetSchemaResponse resp;
  // Indexing creates the entry with a default block, and the provider schema is not touched at
  // all.
  resp.resource_schemas["example_thing"].version = 2;
  resp.plan_destroy = true;
  tfplugin5::GetProviderSchema::Response wire;
  ToProto(resp, &wire);
  EXPECT_TRUE(wire.provider().has_block());
  ASSERT_EQ(wire.resource_schemas().count("example_thing"), 1u);
  EXPECT_EQ(wire.resource_schemas().at("example_thing").version(), 2);
  EXPECT_TRUE(wire.resource_schemas().at("example_thing").has_block());
  EXPECT_TRUE(wire.server_capabilities().plan_destroy());
}

}  // namespace
}  // namespace tfsdk::serve
