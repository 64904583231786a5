/*
 * The own certificate is made once and kept, for both the handshake line and the server context;
 * without a client certificate both calls return empty success.
 */
#include "tfsdk/serve/tls_setup.h"

#include <utility>
#include <vector>

#include "tfsdk/serve/hclog.h"

namespace tfsdk::serve {

TlsSetUp::TlsSetUp(std::string client_cert_pem) : client_cert_pem_(std::move(client_cert_pem)) {}

Result<std::string> TlsSetUp::CertificateDer() {
  if (!enabled()) return std::string();
  if (!own_) {
    Hclog("info", "configuring server automatic mTLS");
    own_ = GenerateOwnCertificate();
  }
  // A failed generation is kept in own_ too, so later calls return the same error instead of
  // trying again.
  if (!*own_) return own_->error();
  return (*own_)->der;
}

Result<std::unique_ptr<TlsServerContext>> TlsSetUp::Context() {
  if (!enabled()) return std::unique_ptr<TlsServerContext>();
  auto der = CertificateDer();
  if (!der) return der.error();
  std::vector<std::string> trusted;
  auto parsed = ReadCertificateDers(client_cert_pem_);
  if (parsed) {
    trusted = std::move(*parsed);
  } else {
    // The host then fails to connect, which is the right outcome: we trust nothing.
    Hclog("error", "client cert provided but failed to parse",
          {{"error", parsed.error().message()}});
  }
  // own_ holds a value here, since CertificateDer returned no error.
  return TlsServerContext::Create(**own_, std::move(trusted));
}

}  // namespace tfsdk::serve
