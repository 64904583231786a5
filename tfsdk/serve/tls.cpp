#include "tfsdk/serve/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

// gRPC runs HTTP/2 only; a peer that offers ALPN without "h2" cannot talk to us.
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

X509* FromDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

Result<std::unique_ptr<TlsServerContext>> TlsServerContext::Create(
    const Certificate& own, const std::vector<std::string>& trusted_client_ders) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return TlsError("creating TLS context");
  std::unique_ptr<TlsServerContext> ctx(new TlsServerContext(raw));

  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Every connection is one fresh host; resumption buys nothing.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(raw, 0);
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_alpn_select_cb(raw, SelectH2, nullptr);

  BIO* cert_bio = BIO_new_mem_buf(own.cert_pem.data(), static_cast<int>(own.cert_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(own.key_pem.data(), static_cast<int>(own.key_pem.size()));
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(key_bio);
  bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(raw, cert) == 1 &&
                SSL_CTX_use_PrivateKey(raw, key) == 1 && SSL_CTX_check_private_key(raw) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) return TlsError("loading server certificate");

  // Trust store: only the host's certificate(s); no system roots.
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509_NAME)* ca_names = sk_X509_NAME_new_null();
  if (store == nullptr || ca_names == nullptr) {
    X509_STORE_free(store);
    sk_X509_NAME_free(ca_names);
    return TlsError("creating trust store");
  }
  SSL_CTX_set_cert_store(raw, store);  // the context owns the store now
  for (const std::string& der : trusted_client_ders) {
    X509* client = FromDer(der);
    if (client == nullptr) continue;
    X509_STORE_add_cert(store, client);
    sk_X509_NAME_push(ca_names, X509_NAME_dup(X509_get_subject_name(client)));
    X509_free(client);
  }
  SSL_CTX_set_client_CA_list(raw, ca_names);  // the context owns the list now
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_verify_depth(raw, 1);
  ERR_clear_error();
  return ctx;
}

TlsServerContext::~TlsServerContext() {
  SSL_CTX_free(ctx_);
}

}  // namespace tfsdk::serve
