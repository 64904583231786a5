// The host's side of automatic mutual TLS: the one-time client certificate
// handed to a plug-in in PLUGIN_CLIENT_CERT, and the plug-in's certificate
// taken from the handshake line.
//
// Thread safety: plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bench {

struct ClientCertificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8; stays inside the bench host
};

// A fresh P-521 ECDSA key and a self-signed certificate as the host makes
// them: SHA-512 signature, random serial below 2^128, CN and SAN DNS
// "localhost", EKU clientAuth and serverAuth, key usage digitalSignature,
// keyEncipherment, keyAgreement and keyCertSign, CA:TRUE, valid from 30 s ago
// for 262980 hours. Empty on an OpenSSL failure.
std::optional<ClientCertificate> MakeClientCertificate();

// The handshake's certificate field (DER, base64 without padding) as PEM.
// Empty if it does not decode or parse.
std::optional<std::string> HandshakeCertificatePem(std::string_view field);

}  // namespace bench
