// The protocol-5 service: whatever text the provider puts into an answer,
// the answer reaches the host as a message it can read (valid UTF-8 in every
// string field and in the strings of encoded values).
#include <gtest/gtest.h>

#include <string>

#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/serve/provider_service.h"

namespace tfsdk::serve {
namespace {

using schema::Diagnostic;
using schema::Diagnostics;
using schema::DynamicValue;

// Four bytes here are invalid UTF-8: 0xff and 0xfe cannot occur in it at all, and 0xe2 0x82 opens
// a three-byte character whose last byte is missing. The expected repair puts one U+FFFD in place
// of each bad byte, so the cut character becomes two of them, not one.
constexpr char kBad[] = "bad \xff\xfe byte, cut \xe2\x82";
constexpr char kRepaired[] = "bad \uFFFD\uFFFD byte, cut \uFFFD\uFFFD";

// Answers every call with text that holds invalid bytes.
class OddTextServer final : public schema::ProviderServer {
 public:
  // The bad text goes into the summary, into the detail behind a valid prefix, and into the second
  // path step. The prefix and the first step, "label", must come through unchanged.
  Diagnostics Diags() const {
    Diagnostic d;
    d.summary = kBad;
    d.detail = std::string("detail: ") + kBad;
    d.attribute = {{schema::AttributePathStep::Kind::kAttributeName, "label"},
                   {schema::AttributePathStep::Kind::kElementKeyString, kBad}};
    return {d};
  }
  // {"label": "a\xffb", "\xfe": [..bin \xff..]} with a bin that must stay.
  static std::string State() {
    // MessagePack in 16 bytes: 0x82 opens a map of two pairs, 0xa5, 0xa3 and 0xa1 head strings of
    // 5, 3 and 1 bytes, and 0xc4 0x01 heads one byte of binary. The literal is split because a hex
    // escape takes in every hex digit that follows, so \xff directly before b would be read as one
    // escape.
    return std::string(
        "\x82\xa5label\xa3"
        "a\xff"
        "b\xa1\xfe\xc4\x01\xff",
        16);
  }

  // Spreads kBad over a block, an attribute, a nested block and a map key. The key "example_x" and
  // the description "fine" are valid, so the test can find its way by the one and see through the
  // other that good text is kept.
  schema::GetSchemaResponse GetSchema() override {
    schema::GetSchemaResponse r;
    r.resource_schemas["example_x"].block.description = kBad;
    schema::WireAttribute attr;
    attr.name = kBad;
    // The type is JSON text, so the bad bytes sit between its quotes, and the repair must leave
    // the quotes alone.
    attr.type_json = std::string("\"") + kBad + "\"";
    attr.description = kBad;
    r.resource_schemas["example_x"].block.attributes.push_back(attr);
    schema::WireNestedBlock nested;
    nested.type_name = kBad;
    nested.block.description = kBad;
    r.resource_schemas["example_x"].block.block_types.push_back(nested);
    r.data_source_schemas[kBad].block.description = "fine";
    r.diagnostics = Diags();
    return r;
  }
  // The value here is JSON, the second member of DynamicValue; the other answers fill the first
  // member with MessagePack and leave this one empty.
  schema::PrepareProviderConfigResponse PrepareProviderConfig(const DynamicValue&) override {
    return {DynamicValue{"", std::string("{\"label\":\"a\xff"
                                         "b\"}")},
            Diags()};
  }
  Diagnostics ValidateResourceTypeConfig(const std::string&, const DynamicValue&,
                                         const schema::ClientCapabilities&) override {
    return Diags();
  }
  Diagnostics ValidateDataSourceConfig(const std::string&, const DynamicValue&) override {
    return Diags();
  }
  schema::UpgradeResourceStateResponse UpgradeResourceState(const std::string&, int64_t,
                                                            const schema::RawState&) override {
    return {DynamicValue{State(), ""}, Diags()};
  }
  Diagnostics Configure(const std::string&, const DynamicValue&) override { return Diags(); }
  // The private data holds an invalid byte too, but it is opaque to the service and must come back
  // byte for byte.
  schema::ReadResourceResponse ReadResource(const std::string&, const DynamicValue&,
                                            const std::string&) override {
    return {DynamicValue{State(), ""}, Diags(), "private \xff"};
  }
  schema::PlanResourceChangeResponse PlanResourceChange(const std::string&, const DynamicValue&,
                                                        const DynamicValue&, const DynamicValue&,
                                                        const std::string&) override {
    schema::PlanResourceChangeResponse r;
    r.planned_state = DynamicValue{State(), ""};
    r.diagnostics = Diags();
    return r;
  }
  schema::ApplyResourceChangeResponse ApplyResourceChange(const std::string&, const DynamicValue&,
                                                          const DynamicValue&, const DynamicValue&,
                                                          const std::string&) override {
    schema::ApplyResourceChangeResponse r;
    r.new_state = DynamicValue{State(), ""};
    r.diagnostics = Diags();
    return r;
  }
  // One answer that needs both repairs: the type name is a string field of the message, while the
  // state hides its bad strings inside an encoded value.
  schema::ImportResourceStateResponse ImportResourceState(const std::string&,
                                                          const std::string&) override {
    return {{{kBad, DynamicValue{State(), ""}, ""}}, Diags()};
  }
  schema::ReadDataSourceResponse ReadDataSource(const std::string&, const DynamicValue&) override {
    return {DynamicValue{State(), ""}, Diags()};
  }
  std::string Stop() override { return kBad; }
};

// What the host gets: the answer as bytes, read back by a strict reader.
template <typename M>
::testing::AssertionResult ReadsBack(const M& sent, M& received) {
  // Protobuf may well write a string field that holds invalid UTF-8; it is parsing that refuses
  // it, hence the full trip through bytes.
  std::string wire;
  if (!sent.SerializeToString(&wire)) return ::testing::AssertionFailure() << "not serialised";
  if (!received.ParseFromString(wire)) return ::testing::AssertionFailure() << "refused on read";
  return ::testing::AssertionSuccess();
}

// A failed ASSERT returns from this helper only, and the calling test goes on. The size checks
// come first because the indexes after them need those elements to exist.
void ExpectRepairedDiagnostics(
    const google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>& diags) {
  ASSERT_EQ(diags.size(), 1);
  EXPECT_EQ(diags[0].summary(), kRepaired);
  EXPECT_EQ(diags[0].detail(), std::string("detail: ") + kRepaired);
  ASSERT_EQ(diags[0].attribute().steps_size(), 2);
  EXPECT_EQ(diags[0].attribute().steps(0).attribute_name(), "label");
  EXPECT_EQ(diags[0].attribute().steps(1).element_key_string(), kRepaired);
}

// {"label": "a\uFFFDb", "\uFFFD": bin} with the bin untouched.
const std::string kRepairedState = std::string(
    "\x82\xa5label\xa5"
    "a\xef\xbf\xbd"
    "b\xa3\xef\xbf\xbd\xc4\x01\xff",
    20);

// GoogleTest builds a new fixture for each test, so no service is shared between them. The tests
// can send empty requests because OddTextServer ignores its arguments.
class ProviderServiceText : public ::testing::Test {
 protected:
  ProviderService service_{std::make_shared<OddTextServer>()};
};

TEST_F(ProviderServiceText, TheCheckRefusesInvalidText) {
  // The premise: a message with invalid UTF-8 in a string field does not read.
  tfplugin5::Configure::Response sent, received;
  // Filled in by hand, without the service, so nothing repairs the summary. If this message did
  // read back, a successful ReadsBack in the other tests would prove nothing.
  sent.add_diagnostics()->set_summary(kBad);
  EXPECT_FALSE(ReadsBack(sent, received));
}

TEST_F(ProviderServiceText, DiagnosticsAndErrors) {
  {
    tfplugin5::Configure::Request req;
    tfplugin5::Configure::Response resp, got;
    // The call itself succeeds: what the provider reports travels as diagnostics inside the
    // response, not as a gRPC error status.
    ASSERT_TRUE(service_.Configure(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ExpectRepairedDiagnostics(got.diagnostics());
  }
  {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    tfplugin5::ValidateResourceTypeConfig::Response resp, got;
    ASSERT_TRUE(service_.ValidateResourceTypeConfig(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ExpectRepairedDiagnostics(got.diagnostics());
  }
  {
    tfplugin5::ValidateDataSourceConfig::Request req;
    tfplugin5::ValidateDataSourceConfig::Response resp, got;
    ASSERT_TRUE(service_.ValidateDataSourceConfig(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ExpectRepairedDiagnostics(got.diagnostics());
  }
  {
    tfplugin5::GetProviderSchema::Request req;
    tfplugin5::GetProviderSchema::Response resp, got;
    ASSERT_TRUE(service_.GetSchema(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ExpectRepairedDiagnostics(got.diagnostics());
    const auto& block = got.resource_schemas().at("example_x").block();
    EXPECT_EQ(block.description(), kRepaired);
    ASSERT_EQ(block.attributes_size(), 1);
    EXPECT_EQ(block.attributes(0).name(), kRepaired);
    EXPECT_EQ(block.attributes(0).type(), std::string("\"") + kRepaired + "\"");
    EXPECT_EQ(block.attributes(0).description(), kRepaired);
    ASSERT_EQ(block.block_types_size(), 1);
    EXPECT_EQ(block.block_types(0).type_name(), kRepaired);
    EXPECT_EQ(block.block_types(0).block().description(), kRepaired);
    // The count is asserted first because at() needs the key to be present.
    ASSERT_EQ(got.data_source_schemas().count(kRepaired), 1u) << "map keys are repaired too";
    EXPECT_EQ(got.data_source_schemas().at(kRepaired).block().description(), "fine");
  }
  {
    tfplugin5::Stop::Request req;
    tfplugin5::Stop::Response resp, got;
    ASSERT_TRUE(service_.Stop(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    // Stop reports through a plain string field instead of diagnostics, so its text needs a repair
    // of its own.
    EXPECT_EQ(got.error(), kRepaired);
  }
}

TEST_F(ProviderServiceText, StringsInsideValues) {
  {
    tfplugin5::ReadResource::Request req;
    tfplugin5::ReadResource::Response resp, got;
    ASSERT_TRUE(service_.ReadResource(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ExpectRepairedDiagnostics(got.diagnostics());
    // Each bad byte grows into the three bytes EF BF BD, so the string headers must be rewritten
    // with the text: the label value goes from 3 bytes (0xa3) to 5 (0xa5), the second key from 1
    // (0xa1) to 3 (0xa3), and the whole from 16 bytes to 20. The 0xff in the binary value is data
    // and stays.
    EXPECT_EQ(got.new_state().msgpack(), kRepairedState);
    EXPECT_EQ(got.private_(), "private \xff") << "private data is bytes, returned as given";
  }
  {
    tfplugin5::PlanResourceChange::Request req;
    tfplugin5::PlanResourceChange::Response resp;
    ASSERT_TRUE(service_.PlanResourceChange(req, &resp).ok());
    // Compared without a trip over the wire: msgpack is a bytes field, which parsing does not
    // check for UTF-8, so only the comparison itself can show whether the strings inside were
    // repaired.
    EXPECT_EQ(resp.planned_state().msgpack(), kRepairedState);
  }
  {
    tfplugin5::ApplyResourceChange::Request req;
    tfplugin5::ApplyResourceChange::Response resp;
    ASSERT_TRUE(service_.ApplyResourceChange(req, &resp).ok());
    EXPECT_EQ(resp.new_state().msgpack(), kRepairedState);
  }
  {
    tfplugin5::UpgradeResourceState::Request req;
    tfplugin5::UpgradeResourceState::Response resp;
    ASSERT_TRUE(service_.UpgradeResourceState(req, &resp).ok());
    EXPECT_EQ(resp.upgraded_state().msgpack(), kRepairedState);
  }
  {
    tfplugin5::ReadDataSource::Request req;
    tfplugin5::ReadDataSource::Response resp;
    ASSERT_TRUE(service_.ReadDataSource(req, &resp).ok());
    EXPECT_EQ(resp.state().msgpack(), kRepairedState);
  }
  {
    tfplugin5::ImportResourceState::Request req;
    tfplugin5::ImportResourceState::Response resp, got;
    ASSERT_TRUE(service_.ImportResourceState(req, &resp).ok());
    ASSERT_TRUE(ReadsBack(resp, got));
    ASSERT_EQ(got.imported_resources_size(), 1);
    EXPECT_EQ(got.imported_resources(0).type_name(), kRepaired);
    EXPECT_EQ(got.imported_resources(0).state().msgpack(), kRepairedState);
  }
  {
    tfplugin5::PrepareProviderConfig::Request req;
    tfplugin5::PrepareProviderConfig::Response resp;
    ASSERT_TRUE(service_.PrepareProviderConfig(req, &resp).ok());
    EXPECT_EQ(resp.prepared_config().json(), "{\"label\":\"a\uFFFDb\"}");
  }
}

// Write-only attributes on the wire: the flag in the schema, and the
// host's capability read from the validation request (absent: refused).
TEST(ProviderServiceWriteOnly, FlagAndCapabilityTravel) {
  // This test runs the server that NewProviderServer builds from a Provider, so the flag and the
  // refusal come from a declared schema and not from canned answers.
  schema::Resource r;
  r.Schema["secret"] =
      schema::Schema{.Type = schema::ValueType::kString, .Optional = true, .WriteOnly = true};
  r.Schema["name"] = schema::Schema{.Type = schema::ValueType::kString, .Optional = true};
  schema::Provider p;
  p.ResourcesMap["t_secret"] = r;
  ProviderService service(schema::NewProviderServer(p));

  tfplugin5::GetProviderSchema::Response got;
  ASSERT_TRUE(service.GetSchema({}, &got).ok());
  std::map<std::string, bool> flags;
  for (const auto& a : got.resource_schemas().at("t_secret").block().attributes()) {
    // Collected by name, so the checks do not depend on the order in which the attributes are
    // listed.
    flags[a.name()] = a.write_only();
  }
  EXPECT_TRUE(flags["secret"]);
  EXPECT_FALSE(flags["name"]);

  // WithImplicitId adds the id attribute that r.Schema does not declare, which is why the config
  // carries an id as well. Only secret is non-null, so it alone can cause the diagnostic expected
  // below.
  const schema::Type type = schema::ObjectType(schema::WithImplicitId(r.Schema));
  const schema::Value config =
      schema::Value::Object(type, {{"secret", schema::Value::String("s3cret-value")},
                                   {"name", schema::Value::Null(schema::Type::String())},
                                   {"id", schema::Value::Null(schema::Type::String())}});
  for (const bool allowed : {false, true}) {
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("t_secret");
    req.mutable_config()->set_msgpack(schema::EncodeMsgpack(config));
    // In the false round the capabilities message is left out altogether, not sent with a false
    // flag, so that round covers a host that says nothing about write-only attributes.
    if (allowed) req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    ASSERT_TRUE(service.ValidateResourceTypeConfig(req, &resp).ok());
    // A refusal is one diagnostic in a successful call, and permission gives none. This is an
    // ASSERT because the checks below read diagnostic 0.
    ASSERT_EQ(resp.diagnostics_size(), allowed ? 0 : 1) << allowed;
    if (!allowed) {
      EXPECT_EQ(resp.diagnostics(0).attribute().steps(0).attribute_name(), "secret");
      // The message may point at the attribute but must not repeat the secret's value.
      EXPECT_EQ(resp.diagnostics(0).detail().find("s3cret-value"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tfsdk::serve
