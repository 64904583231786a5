#include "tfsdk/serve/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace tfsdk::serve {
namespace {

Error TlsError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return Error::New(what + ": " + buf);
}

// gRPC is HTTP/2 only; a peer that offers ALPN without "h2" cannot talk to us.
int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
             unsigned int inlen, void*) {
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kH2, sizeof kH2, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::unique_ptr<TlsServerContext>> TlsServerContext::Create(
    const OwnCertificate& own, std::vector<std::string> trusted_clients) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return TlsError("creating TLS context");
  std::unique_ptr<TlsServerContext> ctx(new TlsServerContext(raw, std::move(trusted_clients)));

  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Every connection is one fresh host; resumption buys nothing.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(raw, 0);
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_alpn_select_cb(raw, SelectH2, nullptr);
  // Whole TCP reads instead of a read per record header and body.
  SSL_CTX_set_read_ahead(raw, 1);

  // The objects as they are (no text round trip); using the key checks that
  // it belongs to the certificate.
  if (!own.cert || !own.key || SSL_CTX_use_certificate(raw, own.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(raw, own.key.get()) != 1) {
    return TlsError("loading server certificate");
  }

  // A client certificate is required and checked by VerifyClient alone: no
  // trust store, no system roots. No CA names go out: the host has one
  // certificate and sends it when the request names none.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(raw, VerifyClient, ctx.get());
  ERR_clear_error();
  return ctx;
}

int TlsServerContext::VerifyClient(X509_STORE_CTX* store, void* arg) {
  const auto* self = static_cast<const TlsServerContext*>(arg);
  X509* peer = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int len = peer != nullptr ? i2d_X509(peer, &der) : -1;
  bool trusted = false;
  if (len > 0) {
    const std::string_view presented(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
    trusted = std::find(self->trusted_.begin(), self->trusted_.end(), presented) !=
              self->trusted_.end();
  }
  OPENSSL_free(der);
  int error = X509_V_OK;
  if (!trusted) {
    error = X509_V_ERR_CERT_UNTRUSTED;
  } else if (X509_cmp_current_time(X509_get0_notBefore(peer)) >= 0) {
    error = X509_V_ERR_CERT_NOT_YET_VALID;  // also when the time does not read
  } else if (X509_cmp_current_time(X509_get0_notAfter(peer)) <= 0) {
    error = X509_V_ERR_CERT_HAS_EXPIRED;
  }
  X509_STORE_CTX_set_error(store, error);
  return error == X509_V_OK ? 1 : 0;
}

TlsServerContext::~TlsServerContext() {
  SSL_CTX_free(ctx_);
}

}  // namespace tfsdk::serve
