// Step 4 of serving, part one: the certificate material of automatic mutual
// TLS. The plug-in makes a fresh key and a self-signed certificate per
// process (the host trusts exactly that certificate, published in the
// handshake line) and trusts exactly the certificate(s) the host passes in
// PLUGIN_CLIENT_CERT.
//
// Thread safety: plain functions and values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::serve {

// A key pair and its self-signed certificate. `key_pem` is secret: it must
// never be logged or shown.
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
Result<Certificate> GenerateCertificate(KeyCurve curve = KeyCurve::kP256);

// Every CERTIFICATE block of `pem`, each as DER. No block, or one that does
// not parse, is an error.
Result<std::vector<std::string>> ParseCertificates(std::string_view pem);

// Base64 with the standard alphabet and no "=" padding.
std::string Base64NoPadding(std::string_view data);

}  // namespace tfsdk::serve
