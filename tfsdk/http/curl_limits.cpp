#include "tfsdk/http/curl_limits.h"

#include <string_view>

#include "tfsdk/http/internal.h"

namespace tfsdk::http::internal {
namespace {

// One part of a URL, or "" when the URL or the part is missing.
std::string UrlPart(const std::string& url, CURLUPart part) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string value;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text != nullptr) {
    value = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return value;
}

// The request as messages name it: method and path, never the query (it may
// hold user data) nor any credentials of the URL.
std::string RequestName(const Request& request) {
  std::string path = UrlPart(request.url, CURLUPART_PATH);
  return path.empty() ? request.method : request.method + " " + path;
}

// The peer as messages name it: host and port.
std::string PeerName(const Request& request) {
  std::string host = UrlPart(request.url, CURLUPART_HOST);
  std::string port = UrlPart(request.url, CURLUPART_PORT);
  if (host.empty()) return "the server";
  return port.empty() ? host : host + ":" + port;
}

bool IsHttpsUrl(const std::string& url) {
  return url.size() >= 8 && EqualIgnoringAsciiCase(std::string_view(url).substr(0, 8), "https://");
}

// A request the service may act on only once (the transport never repeats it).
bool IsIdempotent(const Request& request) {
  return request.method != "POST" && request.method != "PATCH";
}

}  // namespace

std::string LimitText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
  if (ms >= 1'000 && ms % 1'000 == 0) return std::to_string(ms / 1'000) + " s";
  return std::to_string(ms) + " ms";
}

StallWatch::StallWatch(const CurlTransportOptions& options, const Request& request)
    : options_(options), request_(request), https_(IsHttpsUrl(request.url)) {}

void StallWatch::Install(CURL* curl) {
  curl_ = curl;
  phase_ = Phase::kConnect;
  phase_start_ = Clock::now();
  bytes_seen_ = 0;
  cut_.reset();
  // The backstop for phases in which libcurl might not report progress
  // (name resolution); it is never shorter than the limits kept here.
  auto connection = options_.connect_timeout;
  if (https_) connection += options_.tls_handshake_timeout;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connection.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // Called once the connection (TLS included) is ready or was reused, just
  // before the request goes out.
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnReady);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

void StallWatch::Touch() {
  if (phase_ == Phase::kIdle) phase_start_ = Clock::now();
}

int StallWatch::OnReady(void* self, char*, char*, int, int) {
  auto* watch = static_cast<StallWatch*>(self);
  watch->phase_ = Phase::kIdle;
  watch->phase_start_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int StallWatch::OnProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<StallWatch*>(self);
  const Clock::time_point now = Clock::now();
  if (watch->phase_ == Phase::kIdle && down + up != watch->bytes_seen_) {
    watch->bytes_seen_ = down + up;
    watch->phase_start_ = now;
  }
  if (watch->phase_ == Phase::kConnect && watch->https_) {
    // libcurl knows the local port once the TCP connection stands; the TLS
    // handshake's own limit starts then.
    long port = 0;
    if (curl_easy_getinfo(watch->curl_, CURLINFO_LOCAL_PORT, &port) == CURLE_OK && port > 0) {
      watch->phase_ = Phase::kTls;
      watch->phase_start_ = now;
    }
  }
  return watch->Expired(now) ? 1 : 0;  // non-zero makes libcurl abort the transfer
}

bool StallWatch::Expired(Clock::time_point now) {
  std::chrono::milliseconds limit = options_.idle_timeout;
  if (phase_ == Phase::kConnect) limit = options_.connect_timeout;
  if (phase_ == Phase::kTls) limit = options_.tls_handshake_timeout;
  if (now - phase_start_ < limit) return false;
  cut_ = phase_;
  return true;
}

std::optional<std::string> StallWatch::Message(CURLcode code) const {
  // libcurl's backstop may report the same limit as its own time-out.
  std::optional<Phase> phase = cut_;
  if (!phase && code == CURLE_OPERATION_TIMEDOUT) phase = phase_;
  if (!phase) return std::nullopt;

  const std::string head = RequestName(request_) + ": ";
  switch (*phase) {
    case Phase::kConnect:
      return head + "no connection to " + PeerName(request_) + " within " +
             LimitText(options_.connect_timeout) +
             " (the connect time-out); the request was not sent";
    case Phase::kTls:
      return head + "the TLS handshake with " + PeerName(request_) + " did not finish within " +
             LimitText(options_.tls_handshake_timeout) +
             " (the TLS handshake time-out); the request was not sent";
    case Phase::kIdle:
      break;
  }
  std::string message = head + "nothing arrived from " + PeerName(request_) + " for " +
                        LimitText(options_.idle_timeout) +
                        " (the idle time-out); the request was given up and not sent again";
  if (!IsIdempotent(request_)) {
    message += ". Its outcome is unknown: the service may have carried it out";
  }
  return message;
}

}  // namespace tfsdk::http::internal
