// Step 4 of serving, part three: setting automatic mutual TLS up off the
// serving thread, in the order things are needed. Our key and certificate
// come first: the handshake line needs nothing else. The server context,
// with the host's certificate parsed once, follows; it is needed only when
// the host connects, after it has read the line.
//
// Thread safety: one owner thread; the work runs on a thread of its own.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/serve/tls.h"

namespace tfsdk::serve {

class TlsSetUp {
 public:
  // Starts the work when `client_cert_pem` (PLUGIN_CLIENT_CERT) is not
  // empty; otherwise there is no TLS (plaintext).
  explicit TlsSetUp(std::string client_cert_pem);
  // Waits for the work to end.
  ~TlsSetUp();
  TlsSetUp(const TlsSetUp&) = delete;
  TlsSetUp& operator=(const TlsSetUp&) = delete;

  bool enabled() const { return enabled_; }
  // Our certificate, DER; waits for it. "" without TLS.
  Result<std::string> CertificateDer();
  // The server context; waits for it. Null without TLS. Call once.
  Result<std::unique_ptr<TlsServerContext>> Context();

 private:
  bool enabled_;
  std::promise<Result<std::string>> der_promise_;
  std::shared_future<Result<std::string>> der_;
  std::future<Result<std::unique_ptr<TlsServerContext>>> context_;
};

}  // namespace tfsdk::serve
