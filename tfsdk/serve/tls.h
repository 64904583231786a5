// Step 4 of serving, part two: the server side of automatic mutual TLS.
//
// The host's client certificate is ECDSA P-521 and it speaks TLS 1.3;
// owning the handshake with OpenSSL gives full control of groups, signature
// schemes (ecdsa_secp521r1_sha512), ALPN "h2" and client-certificate
// verification. Each connection's thread runs the handshake and then reads
// and writes HTTP/2 through the TLS connection itself (see rpc/connection.h).
//
// Thread safety: a TlsServerContext is immutable after Create and may be used
// by several connection threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/serve/certificate.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tfsdk::serve {

class TlsServerContext {
 public:
  // Serves `own` and requires a client certificate that is exactly one of
  // `trusted_clients` (DER), valid now. The host's certificate is its own
  // root and the only one it presents, so a byte-for-byte match is the whole
  // check; the handshake still proves that the peer holds its key. An empty
  // list trusts nothing: every handshake then fails, which is what the host
  // expects when it handed over a certificate we could not read. The context
  // keeps its own references to `own`'s objects.
  static Result<std::unique_ptr<TlsServerContext>> Create(
      const OwnCertificate& own, std::vector<std::string> trusted_clients);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  SSL_CTX* get() const { return ctx_; }

 private:
  TlsServerContext(SSL_CTX* ctx, std::vector<std::string> trusted)
      : ctx_(ctx), trusted_(std::move(trusted)) {}
  static int VerifyClient(X509_STORE_CTX* store, void* arg);

  SSL_CTX* ctx_;
  const std::vector<std::string> trusted_;
};

}  // namespace tfsdk::serve
