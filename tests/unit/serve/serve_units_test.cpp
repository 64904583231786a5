// The serving layer's pure pieces: negotiation, port range, certificate,
// handshake line, log line and wire conversion.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/convert.h"
#include "tfsdk/serve/handshake.h"
#include "tfsdk/serve/hclog.h"
#include "tfsdk/serve/listener.h"
#include "tfsdk/serve/negotiate.h"

namespace tfsdk::serve {
namespace {

// The answer is 5 if the host lists a valid 5 and 4 otherwise, even when 4 is not in the list: "6"
// gives 4. A well-formed number that is not supported, such as the 6 in "5,6", is passed over
// without a warning.
TEST(NegotiateVersion, PicksHighestOfferedVersionTheHostLists) {
  struct Case {
    const char* host;
    int version;
    std::vector<std::string> warnings;
  };
  // Entries are split at commas and not trimmed, so " 5" is invalid and the result falls back to
  // 4. An empty entry inside a list ("5,,6") is warned about, but a wholly empty list is not.
  // Digits that overflow count as invalid too, and the warning quotes the entry with its quotes
  // and newlines escaped.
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

// The bounds arrive as text, with a null pointer for an unset one. Unset and empty both read as 0,
// which ListenInRange takes as a request for a system-chosen port.
TEST(ParsePortRange, ParsesDecimal32BitValues) {
  struct Case {
    const char* min;
    const char* max;
    bool ok;
    // Compared only in rows where ok is true.
    int64_t want_min, want_max;
  };
  // One leading sign is allowed, so "+7" is 7 but "+-1" and a bare "+" are refused. 2147483647 is
  // the largest value accepted. Spaces, trailing letters and a minimum above the maximum are
  // errors, while a negative port passes here and is left for ListenInRange to skip.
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
    // A mismatch has to end the test here, because the lines below read the value inside got. The
    // null bounds are swapped for "(unset)" since a null char pointer must not be streamed.
    ASSERT_EQ(got.ok(), c.ok) << (c.min ? c.min : "(unset)") << ".." << (c.max ? c.max : "(unset)");
    if (c.ok) {
      EXPECT_EQ(got->min, c.want_min);
      EXPECT_EQ(got->max, c.want_max);
    }
  }
  // rfind with position 0 can match only at the start, so 0 means that the message begins with
  // this text; whatever follows the variable's name is left open.
  EXPECT_EQ(ParsePortRange("abc", "1")
                .error()
                .message()
                .rfind("couldn't get value from PLUGIN_MIN_PORT", 0),
            0u);
  // The minimum is valid here, so the error has to name the other variable.
  EXPECT_EQ(ParsePortRange("1", "abc")
                .error()
                .message()
                .rfind("couldn't get value from PLUGIN_MAX_PORT", 0),
            0u);
}

// The listener in first must stay alive through the test: it is what keeps its port taken for the
// second call.
TEST(ListenInRange, SkipsTakenPortsAndPortsThatCannotExist) {
  auto first = ListenInRange({0, 0});  // system-chosen port
  ASSERT_TRUE(first.ok()) << first.error().message();
  int taken = first->port();
  ASSERT_GT(taken, 0);

  // A range of one port that is already bound leaves nothing to try, so the call fails with the
  // general message.
  auto only_taken = ListenInRange({taken, taken});
  ASSERT_FALSE(only_taken.ok());
  EXPECT_EQ(only_taken.error().message(), "Couldn't bind plugin TCP listener");

  // Negative ports and ports past 65535 are skipped, not errors.
  EXPECT_FALSE(ListenInRange({-3, -1}).ok());
  // The upper bound is the largest one ParsePortRange lets through; a 32-bit counter would
  // overflow if it stepped past it.
  EXPECT_FALSE(ListenInRange({65536, 2147483647}).ok());
}

TEST(Base64NoPadding, DropsPaddingOnly) {
  EXPECT_EQ(Base64NoPadding(""), "");
  EXPECT_EQ(Base64NoPadding("f"), "Zg");
  EXPECT_EQ(Base64NoPadding("fo"), "Zm8");
  EXPECT_EQ(Base64NoPadding("foo"), "Zm9v");
  // The 24 bits split into the values 62, 63, 63, 62, which are "+//+" in the standard alphabet;
  // the URL variant would give "-" and "_" instead.
  EXPECT_EQ(Base64NoPadding(std::string("\xfb\xff\xfe", 3)), "+//+");
}

// Lets unique_ptr free the OpenSSL object even when an ASSERT leaves the test early.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Free> ParseDer(const std::string& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets this local copy. It
  // returns null if the bytes do not parse, which the caller checks.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

TEST(GenerateCertificate, HasWhatTheHostChecks) {
  for (KeyCurve curve : {KeyCurve::kP256, KeyCurve::kP521}) {
    auto cert = GenerateCertificate(curve);
    ASSERT_TRUE(cert.ok()) << cert.error().message();
    auto x = ParseDer(cert->der);
    ASSERT_TRUE(x);

    // The result is 1 for a match and 0 for none, so the second call shows that the certificate
    // does not match every name.
    EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x.get(), "example.com", 0, 0, nullptr), 0);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x.get()), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "localhost");

    uint32_t eku = X509_get_extended_key_usage(x.get());
    EXPECT_TRUE(eku & XKU_SSL_SERVER);
    EXPECT_TRUE(eku & XKU_SSL_CLIENT);
    uint32_t ku = X509_get_key_usage(x.get());
    // The mask leaves out other usage bits, so extra ones do no harm, but all four named here must
    // be set.
    EXPECT_EQ(
        ku & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN),
        static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                              KU_KEY_CERT_SIGN));
    // Exactly 1 means a CA by its basic constraints; OpenSSL returns other non-zero values for
    // weaker signs of a CA, so a plain truth test would accept too much.
    EXPECT_EQ(X509_check_ca(x.get()), 1);
    EXPECT_EQ(X509_check_issued(x.get(), x.get()), X509_V_OK);  // self-signed

    // Valid now, and already since a little before now (clock skew).
    time_t now = time(nullptr);
    // The start of validity must lie at least 20 seconds back. X509_cmp_time returns 0 on error,
    // so the strict comparisons below fail in that case as well.
    time_t before = now - 20;
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x.get()), &before), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(x.get()), &now), 0);

    EXPECT_NE(cert->key_pem.find("PRIVATE KEY"), std::string::npos);
    auto again = ReadCertificateDers(cert->cert_pem);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, std::vector<std::string>{cert->der});
  }
  // Fresh key and serial every time.
  EXPECT_NE(GenerateCertificate()->der, GenerateCertificate()->der);
}

// `der` as the body of a PEM block: padded base64 in lines of 64.
std::string PemBody(const std::string& der) {
  // Base64NoPadding strips the "=" signs that a PEM body needs, so they are put back up to a
  // multiple of four: 4 bytes give 6 characters, then "==".
  std::string text = Base64NoPadding(der);
  while (text.size() % 4 != 0) text += '=';
  std::string out;
  // substr stops at the end of the text, so 100 characters become lines of 64 and 36.
  for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
  return out;
}

// The host's certificate is taken as DER without being parsed; what is not
// one DER structure in a CERTIFICATE block is still refused.
TEST(ReadCertificateDers, DerOfEachCertificateBlock) {
  auto a = GenerateCertificate();
  auto b = GenerateCertificate();
  // The private key block sits between the two certificates, so the reader has to step over it and
  // go on, keeping the order of the rest.
  auto both = ReadCertificateDers(a->cert_pem + b->key_pem + b->cert_pem);
  ASSERT_TRUE(both.ok()) << both.error().message();
  EXPECT_EQ(*both, (std::vector<std::string>{a->der, b->der})) << "other blocks are skipped";

  // Shows that a block built with PemBody is accepted, so the refusals below are due to the bytes
  // and not to the layout.
  auto same = ReadCertificateDers("-----BEGIN CERTIFICATE-----\n" + PemBody(a->der) +
                                  "-----END CERTIFICATE-----\n");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, std::vector<std::string>{a->der});

  // One byte short, the outer length runs past the end; one byte longer, data is left over after
  // the structure. The third input is complete DER, but an integer rather than the sequence a
  // certificate is.
  const std::string cut = a->der.substr(0, a->der.size() - 1);
  const std::string longer = a->der + std::string(1, '\0');
  for (const std::string& der : {cut, longer, std::string("\x02\x01\x05", 3)}) {
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\n" + PemBody(der) + "-----END CERTIFICATE-----\n";
    EXPECT_FALSE(ReadCertificateDers(pem).ok()) << pem;
  }
  for (const char* bad :
       {"", "hello", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    EXPECT_FALSE(ReadCertificateDers(bad).ok()) << bad;
  }
  EXPECT_FALSE(ReadCertificateDers(b->key_pem).ok()) << "no certificate block at all";
}

TEST(HandshakeLine, SixFieldsAndUnpaddedCertificate) {
  // Without a certificate the sixth field is empty, but its separator is still written.
  EXPECT_EQ(HandshakeLine(5, "127.0.0.1:10000", ""), "1|5|tcp|127.0.0.1:10000|grpc|\n");
  auto cert = GenerateCertificate();
  std::string line = HandshakeLine(5, "127.0.0.1:10000", cert->der);
  // The character class has no "=", so a padded certificate would not match.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(1\|5\|tcp\|127\.0\.0\.1:10000\|grpc\|[A-Za-z0-9+/]{51,}\n)")))
      << line;
}

TEST(HclogLine, IsJsonTheHostParses) {
  // The value holds a byte that is not valid UTF-8 and a newline. The parser throws on either one
  // in raw form, so HclogLine has to replace or escape them.
  auto line = nlohmann::json::parse(HclogLine("info", "configuring server automatic mTLS",
                                              {{"error", std::string("bad \xff byte\n")}}));
  EXPECT_EQ(line["@level"], "info");
  EXPECT_EQ(line["@message"], "configuring server automatic mTLS");
  ASSERT_TRUE(line["@timestamp"].is_string());
  EXPECT_TRUE(std::regex_match(line["@timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
  EXPECT_TRUE(line["error"].is_string());
}

TEST(Convert, NullValuesAreMsgpackNilAndDiagnosticsKeepSeverityAndPath) {
  tfplugin5::DynamicValue out;
  ToProto(schema::DynamicValue{}, &out);
  // 0xc0 is the msgpack code for nil: a null value is sent as this one byte, not as an empty
  // field.
  EXPECT_EQ(out.msgpack(), std::string(1, '\xc0'));
  EXPECT_TRUE(out.json().empty());

  using Kind = schema::AttributePathStep::Kind;
  // The kind of a step decides which of its two values goes on the wire: the integer step sends 2
  // and its empty name is ignored.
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
  // An empty path leaves the field unset instead of sending a path with no steps.
  EXPECT_FALSE(wire[1].has_attribute());
}

TEST(Convert, SchemaAlwaysCarriesABlock) {
  schema::GetSchemaResponse resp;
  // Only the version is set, and the provider's schema is not touched at all, so the blocks
  // expected below must come from ToProto itself.
  resp.resource_schemas["example_thing"].version = 2;
  resp.plan_destroy = true;
  tfplugin5::GetProviderSchema::Response wire;
  ToProto(resp, &wire);
  EXPECT_TRUE(wire.provider().has_block());
  // The count is asserted first because at() on a protobuf map ends the process when the key is
  // absent.
  ASSERT_EQ(wire.resource_schemas().count("example_thing"), 1u);
  EXPECT_EQ(wire.resource_schemas().at("example_thing").version(), 2);
  EXPECT_TRUE(wire.resource_schemas().at("example_thing").has_block());
  EXPECT_TRUE(wire.server_capabilities().plan_destroy());
}

}  // namespace
}  // namespace tfsdk::serve
