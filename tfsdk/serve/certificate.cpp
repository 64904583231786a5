/*
 * Makes a fresh EC key with a self-signed certificate through OpenSSL, and pulls DER certificates
 * out of PEM text. GenerateOwnCertificate fills in the fields, signs, encodes to DER and reads the
 * result back; GenerateCertificate calls it and adds the PEM forms. OpenSSL failures become Error
 * values through OpenSslError, which depends on OpenSSL's per-thread error queue, so the code also
 * empties that queue where leftovers would mislead a later check.
 */
#include "tfsdk/serve/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace tfsdk::serve {
namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which BIO_free_all does and BIO_free does not.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

Error OpenSslError(const std::string& what) {
  // Takes the oldest queued error, the one nearest the cause, and drops the rest so that a later
  // failure does not report them. A code of 0 means the queue was empty, and the default text
  // stays.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return Error::New(what + ": " + buf);
}

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied out before it is freed.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> Der(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it must go back through
  // OPENSSL_free once copied.
  int len = i2d_X509(cert, &der);
  if (len <= 0) return OpenSslError("encoding certificate");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Puts the public half of `key` into the certificate as it is (the named
// curve and the encoded point). X509_set_pubkey would get there through
// OpenSSL's generic encoders, whose set-up costs more than the whole
// certificate.
bool SetPublicKey(X509* cert, EVP_PKEY* key, int curve_nid) {
  // Large enough for an uncompressed point on either curve: 1 + 2 * 66 = 133 bytes for P-521 and
  // 65 for P-256.
  unsigned char point[160];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                      &len) != 1) {
    return false;
  }
  // X509_PUBKEY_set0_param takes over the buffer when it succeeds, so it needs a heap copy and not
  // the stack array. When it fails, the copy is still ours to free.
  auto* owned = static_cast<unsigned char*>(OPENSSL_memdup(point, len));
  if (owned == nullptr) return false;
  if (X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                             V_ASN1_OBJECT, OBJ_nid2obj(curve_nid), owned,
                             static_cast<int>(len)) != 1) {
    OPENSSL_free(owned);
    return false;
  }
  return true;
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// One DER SEQUENCE that fills `der` exactly.
bool OneDerSequence(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  long body = 0;
  int tag = 0;
  int cls = 0;
  const int info = ASN1_get_object(&p, &body, &tag, &cls, static_cast<long>(der.size()));
  ERR_clear_error();
  // Comparing info for equality also refuses indefinite lengths and header errors, which set
  // further bits. For the bytes 30 03 02 01 05 the header takes 2 and the body 3, which matches
  // the size of 5; one trailing byte would make it 6 and fail.
  return info == V_ASN1_CONSTRUCTED && tag == V_ASN1_SEQUENCE && cls == V_ASN1_UNIVERSAL &&
         (p - start) + body == static_cast<long>(der.size());
}

}  // namespace

void X509Free::operator()(X509* cert) const {
  X509_free(cert);
}

void PKeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Result<OwnCertificate> GenerateOwnCertificate(KeyCurve curve) {
  PKeyPtr key(EVP_EC_gen(curve == KeyCurve::kP521 ? "P-521" : "P-256"));
  if (!key) return OpenSslError("generating key");

  X509Ptr cert(X509_new());
  if (!cert) return OpenSslError("creating certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);

  // Random serial below 2^128, as the host does for its own certificate.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return OpenSslError("serial");
  // With the top bit clear, the DER integer needs no leading zero byte and stays within 16 bytes.
  serial_bytes[0] &= 0x7f;
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // Writes straight into the certificate's own serial field, so no separate set call follows.
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return OpenSslError("serial");
  }

  // Backdated against clock skew between host and plug-in.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  // 262980 hours are 30 years of 365.25 days (8766 hours each), counted from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 262980L * 3600L);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, as a self-signed certificate needs.
  X509_set_issuer_name(cert.get(), name);
  if (!SetPublicKey(cert.get(), key.get(),
                    curve == KeyCurve::kP521 ? NID_secp521r1 : NID_X9_62_prime256v1)) {
    return OpenSslError("public key");
  }

  // The host checks the DNS SAN (not the CN) against "localhost".
  if (!AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost") ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth")) {
    return OpenSslError("certificate extensions");
  }
  // The signature covers all the fields set above, so signing comes last. X509_sign returns the
  // signature's length, hence the test against 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return OpenSslError("signing");

  auto der = Der(cert.get());
  if (!der) return der.error();
  // Read back from its DER, the certificate carries its public key as an
  // object too, which the TLS context needs.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  // d2i_X509 moves p past what it has read, so p is a separate pointer.
  X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!parsed) return OpenSslError("reading certificate");
  return OwnCertificate{std::move(key), std::move(parsed), std::move(*der)};
}

Result<Certificate> GenerateCertificate(KeyCurve curve) {
  auto own = GenerateOwnCertificate(curve);
  if (!own) return own.error();
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key PEM unencrypted.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), own->cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), own->key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return OpenSslError("encoding PEM");
  }
  return Certificate{std::move(own->der), BioContents(cert_bio.get()), BioContents(key_bio.get())};
}

Result<std::vector<std::string>> ReadCertificateDers(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return OpenSslError("reading PEM");
  std::vector<std::string> ders;
  // An old error left in the queue would look like a broken block to the check after the loop.
  ERR_clear_error();
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    const bool certificate = std::strcmp(name, PEM_STRING_X509) == 0 ||
                             std::strcmp(name, PEM_STRING_X509_OLD) == 0;
    // Copied and freed before any decision, so that neither the skip nor the error return below
    // leaks the three buffers.
    std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    // Blocks of other kinds, such as a private key, are skipped without an error.
    if (!certificate) continue;
    if (!OneDerSequence(der)) return Error::New("parsing certificate: not a DER certificate");
    ders.push_back(std::move(der));
  }
  // The loop ends on "no more PEM data"; anything else is a broken block.
  unsigned long err = ERR_peek_last_error();
  // PEM_read_bio also reports a plain end of input as an error, "no start line". Peeking leaves
  // the error in the queue for OpenSslError to describe.
  bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  if (err != 0 && !clean_end) return OpenSslError("parsing certificate");
  ERR_clear_error();
  if (ders.empty()) return Error::New("no certificate found in PEM data");
  return ders;
}

std::string Base64NoPadding(std::string_view data) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44, and removing one "=" leaves 43.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace tfsdk::serve
