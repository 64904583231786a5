#include "nimbo/config.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "tfsdk/http/http.h"
#include "tfsdk/http/logging.h"

namespace nimbo {
namespace {

// The version of the framework the provider reports in its User-Agent.
constexpr const char* kFrameworkVersion = "0.12.0";
constexpr const char* kFrameworkPrerelease = "";

std::string userAgent() {
  std::string version = kFrameworkVersion;
  if (*kFrameworkPrerelease != '\0') version += std::string("-") + kFrameworkPrerelease;
  return "Terraform/" + version;
}

// rate_limit milliseconds as a pause. Values beyond what nanoseconds can
// hold saturate instead of wrapping into a short or negative pause.
std::chrono::nanoseconds pauseOf(int64_t milliseconds) {
  using std::chrono::nanoseconds;
  constexpr int64_t kPerMillisecond = 1'000'000;
  if (milliseconds > nanoseconds::max().count() / kPerMillisecond) return nanoseconds::max();
  if (milliseconds < nanoseconds::min().count() / kPerMillisecond) return nanoseconds::min();
  return nanoseconds(milliseconds * kPerMillisecond);
}

bool isLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

tfsdk::Error CheckAPIURL(const std::string& url) {
  auto parsed = nimbokit::URL::Parse(url);
  if (!parsed.ok()) {
    return tfsdk::Error::InvalidInput(std::string(kAPIURLEnv) +
                                      " is not a valid URL: " + parsed.error().message());
  }
  if (parsed->Scheme() == "http" && !isLoopbackHost(parsed->Host())) {
    return tfsdk::Error::InvalidInput(std::string(kAPIURLEnv) +
                                      " may use plain http only for a loopback address "
                                      "(127.0.0.1, ::1, localhost); use https for " +
                                      parsed->Host());
  }
  return {};
}

tfsdk::Result<std::shared_ptr<nimbo::Client>> Config::Client() const {
  // Besides the API key, the service's passwords (a user's, sent when it is
  // made or changed, the one it reports for a new server) and the API key it
  // gives a new user stay out of the debug log.
  tfsdk::http::LoggingOptions logging{.secret_fields = {"password", "default_password", "api_key"}};
  // The time-outs are fixed; tests shorten them through the environment.
  auto curl = tfsdk::http::NewCurlTransport(
      tfsdk::http::WithTimeoutsFromEnvironment(tfsdk::http::CurlTransportOptions{}, "NIMBO_HTTP_"));
  auto transport = tfsdk::http::NewLoggingHttpTransport("Nimbo", std::move(curl), logging);
  tfsdk::http::DefaultClient().SetTransport(transport);

  auto api = nimbokit::NewClient(&tfsdk::http::DefaultClient(), APIKey);
  api->SetUserAgent(userAgent());
  if (RateLimit != 0) api->SetRateLimit(pauseOf(RateLimit));
  if (const char* url = std::getenv(kAPIURLEnv); url != nullptr && *url != '\0') {
    if (auto err = CheckAPIURL(url)) return err;
    if (auto err = api->SetBaseURL(url)) return err;
  }
  auto shared = std::make_shared<nimbo::Client>();
  shared->client = std::move(api);
  return shared;
}

}  // namespace nimbo
