// Step 4 of serving, part one: the certificate material of automatic mutual
// TLS. The plug-in makes a fresh key and a self-signed certificate per
// process (the host trusts exactly that certificate, published in the
// handshake line) and trusts exactly the certificate(s) the host passes in
// PLUGIN_CLIENT_CERT.
//
// Serving keeps the material as OpenSSL objects from start to end (no text
// encodings in between: converting keys to PEM and back is most of the cost
// of setting TLS up); the PEM forms are for peers that want text (tests, the
// bench host).
//
// Thread safety: plain functions and values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tfsdk::serve {

struct X509Free {
  void operator()(X509* cert) const;
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// A key pair and its self-signed certificate. The key is secret: it never
// leaves the process.
struct OwnCertificate {
  PKeyPtr key;
  X509Ptr cert;
  std::string der;  // the certificate, DER (for the handshake line)
};

// The same as text. `key_pem` is secret: it must never be logged or shown.
struct Certificate {
  std::string der;       // the certificate, DER
  std::string cert_pem;  // the certificate, PEM
  std::string key_pem;   // the private key, PKCS#8 PEM
};

enum class KeyCurve { kP256, kP521 };

// ECDSA key on `curve`; certificate with CN and SAN DNS "localhost", EKU
// serverAuth and clientAuth, key usage digitalSignature, keyEncipherment,
// keyAgreement and keyCertSign, CA:TRUE, valid from 30 s ago for 30 years,
// random serial.
Result<OwnCertificate> GenerateOwnCertificate(KeyCurve curve = KeyCurve::kP256);
Result<Certificate> GenerateCertificate(KeyCurve curve = KeyCurve::kP256);

// Every CERTIFICATE block of `pem` as DER, checked to be one DER structure
// but not parsed as a certificate (for the host's certificate, which the
// handshake parses when the host presents it). No block, or a block that is
// not one DER structure, is an error.
Result<std::vector<std::string>> ReadCertificateDers(std::string_view pem);

// Base64 with the standard alphabet and no "=" padding.
std::string Base64NoPadding(std::string_view data);

}  // namespace tfsdk::serve
