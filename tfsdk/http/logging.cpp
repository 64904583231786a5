/*
 * Wraps another transport and, when TF_LOG asks for it, logs each request and the response that
 * comes back, with secret values masked. RoundTrip first gathers the secrets (API keys, then
 * configured fields of the body), renders the message to text and replaces the secrets in that
 * text just before logging it. The same list is extended with the response's own secrets, so a
 * reply that echoes a request's key is masked too. Masking works on copies: the wrapped transport
 * and the caller get the real data. RoundTrip changes no member, so concurrent calls share only
 * read access to them.
 */
#include "tfsdk/http/logging.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
  // "debug" matches DEBUG and gives true; "warn" is valid too but gives false at once. Only a word
  // outside the list reaches the warning below, which is repeated on every call.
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
    // Trimmed so that the key is also found where it stands without the surrounding blanks. An
    // empty value is skipped because Scrub needs non-empty secrets.
    std::string_view value = internal::TrimHeaderValue(header.value);
    if (internal::EqualIgnoringAsciiCase(header.name, "API-key") && !value.empty()) {
      secrets.emplace_back(value);
    }
  }
  return secrets;
}

// Names must match exactly, letter case included, unlike header names.
bool IsSecretField(std::string_view name, const LoggingOptions& options) {
  for (const std::string& field : options.secret_fields) {
    if (name == field) return true;
  }
  return false;
}

void CollectJsonSecrets(const nlohmann::json& node, const LoggingOptions& options,
                        std::vector<std::string>& secrets) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (value.is_string() && IsSecretField(key, options)) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) continue;
        secrets.push_back(text);
        // As the body spells it when the value needs escapes.
        std::string escaped = value.dump();
        // Strips the quotes that dump puts around a string: a"b is dumped as "a\"b", 6 characters,
        // of which the middle 4, a\"b, are kept. Both spellings are collected when they differ.
        escaped = escaped.substr(1, escaped.size() - 2);
        if (escaped != text) secrets.push_back(escaped);
      } else {
        // Objects and arrays are searched further, their members judged by their own names; any
        // other value ends the recursion.
        CollectJsonSecrets(value, options, secrets);
      }
    }
  } else if (node.is_array()) {
    for (const auto& element : node) CollectJsonSecrets(element, options, secrets);
  }
}

// The values of secret fields in a body, as they appear in it: raw values of
// form fields, and string values of JSON object members at any depth.
void CollectBodySecrets(std::string_view body, const LoggingOptions& options,
                        std::vector<std::string>& secrets) {
  if (options.secret_fields.empty() || body.empty()) return;
  // With exceptions off, a body that is not JSON yields a discarded value, which selects the form
  // parsing below.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    CollectJsonSecrets(parsed, options, secrets);
    return;
  }
  size_t start = 0;
  // If token is a secret field, "a=1&token=xyz" gives the pair "a=1", then start 4 and the pair
  // "token=xyz" with eq 5, so "xyz" is collected. Values are not percent-decoded, since they must
  // match the body's own spelling. After a trailing '&' start equals the size, which substr
  // allows; the empty pair ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    std::string_view pair = body.substr(start, end == std::string_view::npos ? end : end - start);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size() &&
        IsSecretField(pair.substr(0, eq), options)) {
      secrets.emplace_back(pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // Each secret must be non-empty: an empty one would match at every position and the loop would
    // not end. The search resumes after the inserted mask, so a secret made of asterisks cannot
    // match the mask again. For the secret "k1", "a=k1&b=k1" becomes "a=****&b=****".
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

class LoggingTransport : public Transport {
 public:
  LoggingTransport(std::string name, std::shared_ptr<Transport> wrapped, LoggingOptions options)
      : name_(std::move(name)), wrapped_(std::move(wrapped)), options_(std::move(options)) {}

  Result<Response> RoundTrip(const Request& request) override {
    std::vector<std::string> secrets = SecretsOf(request);
    if (ExchangesLogged()) {
      if (request.has_body) CollectBodySecrets(request.body, options_, secrets);
      Result<std::string> rendered = internal::RenderRequest(request);
      if (rendered.ok()) {
        Log("[DEBUG] " + name_ +
            " API Request Details:\n---[ REQUEST ]---------------------------------------\n" +
            Scrub(internal::IndentJsonLines(*rendered), secrets) +
            "\n-----------------------------------------------------");
      } else {
        // A request that cannot be rendered affects only the log: it is still passed on below.
        Log(Scrub(
            "[ERROR] " + name_ + " API Request error: " + tfsdk::ErrorStructText(rendered.error()),
            secrets));
      }
    }

    if (!wrapped_) return Error::New("http: no transport");
    Result<Response> response = wrapped_->RoundTrip(request);
    // A failed exchange goes back to the caller unchanged, with no response entry in the log.
    if (!response.ok()) return response;

    if (ExchangesLogged()) {
      CollectBodySecrets(response->body, options_, secrets);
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
  LoggingOptions options_;
};

}  // namespace

// A null wrapped transport is accepted here and reported as an error value by each RoundTrip.
std::shared_ptr<Transport> NewLoggingHttpTransport(std::string name,
                                                   std::shared_ptr<Transport> wrapped,
                                                   LoggingOptions options) {
  return std::make_shared<LoggingTransport>(std::move(name), std::move(wrapped),
                                            std::move(options));
}

}  // namespace tfsdk::http
