/*
 * Makes a key with a self-signed certificate and re-encodes a received certificate, all in memory
 * through OpenSSL. MakeClientCertificate fills and signs an X509, then writes certificate and key
 * as PEM; HandshakeCertificatePem goes from base64 through DER to PEM. Smart pointers own the
 * keys, certificates, BIOs and big numbers, so early returns free them, and a failed step gives an
 * empty result.
 */
#include "bench/host/client_cert.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace bench {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// 262980 hours are 946,728,000 seconds, which still fits a 32-bit long, the type X509_gmtime_adj
// takes.
constexpr long kValiditySeconds = 262980L * 3600L;

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
  // copied by length while the BIO lives.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

bool SetSubject(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  auto add = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  // The issuer is copied from the subject, so it has to be set after both entries are in.
  return add("O", "HashiCorp") && add("CN", "localhost") && X509_set_issuer_name(cert, name) == 1;
}

bool SetSerial(X509* cert) {
  Bignum serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

std::optional<ClientCertificate> MakeClientCertificate() {
  Key key(EVP_EC_gen("P-521"));
  Cert cert(X509_new());
  if (!key || !cert) return std::nullopt;
  // The chain stops at the first failure. Version 2 encodes X.509 v3, which extensions need, and
  // signing comes last because the signature covers the fields set before it.
  bool ok = X509_set_version(cert.get(), 2) == 1 && SetSerial(cert.get()) &&
            SetSubject(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            AddExtension(cert.get(), NID_key_usage,
                         "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") &&
            AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") &&
            AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost") &&
            X509_sign(cert.get(), key.get(), EVP_sha512()) > 0;
  if (!ok) return std::nullopt;

  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return std::nullopt;
  }
  return ClientCertificate{BioText(cert_bio.get()), BioText(key_bio.get())};
}

std::optional<std::string> HandshakeCertificatePem(std::string_view field) {
  // Padding is restored because EVP_DecodeBlock takes whole groups of four. A 7-character field
  // becomes 8, decodes to 6 bytes and is cut by the one added character to 5.
  std::string padded(field);
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::string der(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  der.resize(static_cast<size_t>(n) - (padded.size() - field.size()));

  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!cert || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return std::nullopt;
  return BioText(bio.get());
}

}  // namespace bench
