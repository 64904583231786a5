// The server certificate: generating it, reading the host's, and its text form.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tfsdk/serve/certificate.h"

namespace tfsdk::serve {
namespace {

// Checks generated certificates with OpenSSL's own parser, and checks that PEM text is turned back
// into the same DER bytes. Base64NoPadding is tested first and then used by PemBody, which
// restores the padding to build PEM blocks by hand. Those blocks let the reader be fed DER that is
// cut short, too long or of the wrong kind.
TEST(Base64NoPadding, DropsPaddingOnly) {
  EXPECT_EQ(Base64NoPadding(""), "");
  EXPECT_EQ(Base64NoPadding("f"), "Zg");
  EXPECT_EQ(Base64NoPadding("fo"), "Zm8");
  EXPECT_EQ(Base64NoPadding("foo"), "Zm9v");
  EXPECT_EQ(Base64NoPadding(std::string("\xfb\xff\xfe", 3)), "+//+");
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Free> ParseDer(const std::string& der) {
  // d2i_X509 moves the pointer it is given, so it gets a local copy. It returns null when the
  // bytes do not parse, which the caller checks.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

TEST(GenerateCertificate, HasWhatTheHostChecks) {
  for (KeyCurve curve : {KeyCurve::kP256, KeyCurve::kP521}) {
    auto cert = GenerateCertificate(curve);
    ASSERT_TRUE(cert.ok()) << cert.error().message();
    auto x = ParseDer(cert->der);
    ASSERT_TRUE(x);

    // The call returns 1 for a match and 0 for a mismatch. Errors are negative, so comparing the
    // exact number keeps them apart from a plain mismatch.
    EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x.get(), "example.com", 0, 0, nullptr), 0);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x.get()), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "localhost");

    uint32_t eku = X509_get_extended_key_usage(x.get());
    EXPECT_TRUE(eku & XKU_SSL_SERVER);
    EXPECT_TRUE(eku & XKU_SSL_CLIENT);
    uint32_t ku = X509_get_key_usage(x.get());
    // The mask leaves other usage bits open, but all four of these must be set.
    EXPECT_EQ(
        ku & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN),
        static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                              KU_KEY_CERT_SIGN));
    EXPECT_EQ(X509_check_ca(x.get()), 1);
    EXPECT_EQ(X509_check_issued(x.get(), x.get()), X509_V_OK);  // self-signed

    // Valid now, and already since a little before now (clock skew).
    time_t now = time(nullptr);
    time_t before = now - 20;
    // X509_cmp_time returns 0 on an error, so the strict comparisons fail on an unreadable time as
    // well.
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
  // For example, 100 bytes give 134 characters, which are padded to 136 and split into lines of
  // 64, 64 and 8.
  std::string text = Base64NoPadding(der);
  while (text.size() % 4 != 0) text += '=';
  std::string out;
  for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
  return out;
}

// The host's certificate is taken as DER without being parsed; what is not
// one DER structure in a CERTIFICATE block is still refused.
TEST(ReadCertificateDers, DerOfEachCertificateBlock) {
  auto a = GenerateCertificate();
  auto b = GenerateCertificate();
  // The key block stands between the two certificates, so the reader has to go on past it and keep
  // their order.
  auto both = ReadCertificateDers(a->cert_pem + b->key_pem + b->cert_pem);
  ASSERT_TRUE(both.ok()) << both.error().message();
  EXPECT_EQ(*both, (std::vector<std::string>{a->der, b->der})) << "other blocks are skipped";

  auto same = ReadCertificateDers("-----BEGIN CERTIFICATE-----\n" + PemBody(a->der) +
                                  "-----END CERTIFICATE-----\n");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, std::vector<std::string>{a->der});

  const std::string cut = a->der.substr(0, a->der.size() - 1);
  const std::string longer = a->der + std::string(1, '\0');
  // The first lacks its last byte, so its outer length runs past the end. The second has one byte
  // left over. The third is a complete DER integer, but a certificate must be a sequence.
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

}  // namespace
}  // namespace tfsdk::serve
