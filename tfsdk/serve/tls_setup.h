// Step 4 of serving, part three: setting automatic mutual TLS up in the
// order things are needed. Our key and certificate come first: the
// handshake line needs nothing else. The server context, with the host's
// certificate parsed once, follows; it is needed only when the host
// connects, after it has read the line, so the serving thread makes it
// while the host does that.
//
// Thread safety: one owner thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/tls.h"

namespace tfsdk::serve {

class TlsSetUp {
 public:
  // TLS is on when `client_cert_pem` (PLUGIN_CLIENT_CERT) is not empty;
  // otherwise there is no TLS (plaintext).
  explicit TlsSetUp(std::string client_cert_pem);

  bool enabled() const { return !client_cert_pem_.empty(); }
  // Our certificate, DER, generated on the first call. "" without TLS.
  Result<std::string> CertificateDer();
  // The server context. Null without TLS. Call once, after CertificateDer.
  Result<std::unique_ptr<TlsServerContext>> Context();

 private:
  std::string client_cert_pem_;
  std::optional<Result<OwnCertificate>> own_;
};

}  // namespace tfsdk::serve
