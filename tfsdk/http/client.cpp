#include <utility>

#include "tfsdk/http/http.h"

namespace tfsdk::http {

Client::Client(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

Result<Response> Client::Do(const Request& request) const {
  // Hold our own reference so a concurrent SetTransport cannot pull the
  // transport away mid-exchange; the exchange itself runs unlocked.
  std::shared_ptr<Transport> transport = this->transport();
  if (!transport) return Error::New("http: no transport");
  return transport->RoundTrip(request);
}

void Client::SetTransport(std::shared_ptr<Transport> transport) {
  std::lock_guard<std::mutex> lock(mu_);
  transport_ = std::move(transport);
}

std::shared_ptr<Transport> Client::transport() const {
  std::lock_guard<std::mutex> lock(mu_);
  return transport_;
}

Client& DefaultClient() {
  // Never destroyed: threads may still be sending while the process exits.
  static Client* client = new Client(NewCurlTransport());
  return *client;
}

}  // namespace tfsdk::http
