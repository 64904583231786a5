#include "tfsdk/serve/tls_setup.h"

#include <utility>
#include <vector>

#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/hclog.h"

namespace tfsdk::serve {
namespace {

Result<std::unique_ptr<TlsServerContext>> Work(std::string client_cert_pem,
                                               std::promise<Result<std::string>>* der) {
  Hclog("info", "configuring server automatic mTLS");
  auto own = GenerateOwnCertificate();
  if (!own) {
    der->set_value(own.error());
    return own.error();
  }
  der->set_value(own->der);

  std::vector<X509Ptr> trusted;
  auto parsed = ReadCertificates(client_cert_pem);
  if (parsed) {
    trusted = std::move(*parsed);
  } else {
    // The host then fails to connect, which is the right outcome: we trust nothing.
    Hclog("error", "client cert provided but failed to parse",
          {{"error", parsed.error().message()}});
  }
  return TlsServerContext::Create(*own, trusted);
}

}  // namespace

TlsSetUp::TlsSetUp(std::string client_cert_pem)
    : enabled_(!client_cert_pem.empty()), der_(der_promise_.get_future().share()) {
  if (!enabled_) {
    der_promise_.set_value(std::string());
    return;
  }
  context_ = std::async(std::launch::async, Work, std::move(client_cert_pem), &der_promise_);
}

TlsSetUp::~TlsSetUp() {
  if (context_.valid()) context_.wait();
}

Result<std::string> TlsSetUp::CertificateDer() {
  return der_.get();
}

Result<std::unique_ptr<TlsServerContext>> TlsSetUp::Context() {
  if (!context_.valid()) return std::unique_ptr<TlsServerContext>();
  return context_.get();
}

}  // namespace tfsdk::serve
