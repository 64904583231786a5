#include "tfsdk/http/logging.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "tfsdk/http/internal.h"
#include "tfsdk/quote.h"
#include "tfsdk/http/render.h"
#include "tfsdk/log.h"

namespace tfsdk::http {
namespace {

constexpr std::array<std::string_view, 5> kLevels = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
constexpr std::string_view kMask = "****";

// Reads TF_LOG as it is now. An unknown word is reported and counts as
// TRACE, so a typo gives more output rather than silently none.
bool ExchangesLogged() {
  const char* raw = std::getenv("TF_LOG");
  if (raw == nullptr || *raw == '\0') return false;
  std::string level(raw);
  for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view valid : kLevels) {
    if (level == valid) return level == "TRACE" || level == "DEBUG";
  }
  Log("[WARN] Invalid log level: " + tfsdk::Quote(raw) +
      ". Defaulting to level: TRACE. Valid levels are: [TRACE DEBUG INFO WARN ERROR]");
  return true;
}

// The API key values a request carries. Besides masking the header, every
// other occurrence of a key in what is logged (a URL, a body, a reply that
// echoes it) is masked too.
std::vector<std::string> SecretsOf(const Request& request) {
  std::vector<std::string> secrets;
  for (const Header& header : request.headers.all()) {
    std::string_view value = internal::TrimHeaderValue(header.value);
    if (internal::EqualFold(header.name, "API-key") && !value.empty()) {
      secrets.emplace_back(value);
    }
  }
  return secrets;
}

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

class LoggingTransport : public Transport {
 public:
  LoggingTransport(std::string name, std::shared_ptr<Transport> wrapped)
      : name_(std::move(name)), wrapped_(std::move(wrapped)) {}

  Result<Response> RoundTrip(const Request& request) override {
    std::vector<std::string> secrets = SecretsOf(request);
    if (ExchangesLogged()) {
      Result<std::string> rendered = internal::RenderRequest(request);
      if (rendered.ok()) {
        Log("[DEBUG] " + name_ +
            " API Request Details:\n---[ REQUEST ]---------------------------------------\n" +
            Scrub(internal::IndentJsonLines(*rendered), secrets) +
            "\n-----------------------------------------------------");
      } else {
        Log(Scrub("[ERROR] " + name_ + " API Request error: " + tfsdk::GoString(rendered.error()),
                  secrets));
      }
    }

    if (!wrapped_) return Error::New("http: no transport");
    Result<Response> response = wrapped_->RoundTrip(request);
    if (!response.ok()) return response;

    if (ExchangesLogged()) {
      Log("[DEBUG] " + name_ +
          " API Response Details:\n---[ RESPONSE ]--------------------------------------\n" +
          Scrub(internal::IndentJsonLines(internal::RenderResponse(*response)), secrets) +
          "\n-----------------------------------------------------");
    }
    return response;
  }

 private:
  std::string name_;
  std::shared_ptr<Transport> wrapped_;
};

}  // namespace

std::shared_ptr<Transport> NewLoggingHttpTransport(std::string name,
                                                   std::shared_ptr<Transport> wrapped) {
  return std::make_shared<LoggingTransport>(std::move(name), std::move(wrapped));
}

}  // namespace tfsdk::http
