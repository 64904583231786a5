// The libcurl transport. Easy handles are pooled for the whole process: a
// handle keeps its keep-alive connections between requests, so whichever
// thread sends next reuses them; curl_easy_reset clears the options between
// requests but keeps the connection cache.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tfsdk/http/curl_limits.h"
#include "tfsdk/http/http.h"
#include "tfsdk/http/internal.h"
#include "tfsdk/openssl_config.h"
#include "tfsdk/quote.h"

namespace tfsdk::http {
namespace {

constexpr long kMaxRedirects = 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    LoadOpenSslConfig();  // libcurl's TLS honours the machine's OpenSSL settings
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// The idle easy handles, most recently used first (its connection is the
// least likely to have been closed by the server meanwhile). A handle is made
// only when every one is busy, so there are never more handles, nor open
// connections per server, than requests that were ever in flight at once.
// The libcurl easy interface has no connection cache that threads can share
// safely; handing whole handles from thread to thread gives the same reuse.
class HandlePool {
 public:
  // A handle with every option back at its default, or null when libcurl
  // could not make one.
  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURL* curl = idle_.back();
        idle_.pop_back();
        curl_easy_reset(curl);
        return curl;
      }
    }
    GlobalInit();
    return curl_easy_init();
  }

  void Release(CURL* curl) {
    if (curl == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(curl);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

HandlePool& Handles() {
  // Never destroyed: threads may still be sending while the process exits.
  static HandlePool* pool = new HandlePool();
  return *pool;
}

// One request's hold on a pooled handle.
class PooledHandle {
 public:
  PooledHandle() : curl_(Handles().Acquire()) {}
  ~PooledHandle() { Handles().Release(curl_); }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  CURL* get() const { return curl_; }

 private:
  CURL* curl_;
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// What the curl callbacks fill in during one exchange.
struct Exchange {
  internal::StallWatch* watch = nullptr;
  size_t max_body = 0;
  bool body_too_large = false;
  size_t announced = 0;  // the current hop's Content-Length; 0 when none
  Response response;
  std::vector<Header> headers;  // of the current hop
};

// A body grown by doubling holds the old and the new buffer at once while
// it is copied, so a large listing briefly costs up to three times its size.
// Where the reply announces its length, the buffer is instead sized once:
// first to at most kFirstReserve (an announced length alone is not trusted
// with memory), and to the whole announced length (never past the body
// limit) once the bytes that came fill that. Without an announcement, or
// past it, the buffer grows as a string does.
constexpr size_t kFirstReserve = size_t{1} << 20;

void MakeRoom(std::string& body, size_t length, size_t announced, size_t max_body) {
  const size_t need = body.size() + length;
  if (need <= body.capacity() || announced < need) return;
  const size_t whole = std::min(announced, max_body);
  body.reserve(body.empty() ? std::max(need, std::min(whole, kFirstReserve)) : whole);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->watch->Touch();
  size_t length = size * count;
  std::string& body = exchange->response.body;
  if (length > exchange->max_body - body.size()) {
    exchange->body_too_large = true;
    return 0;  // makes curl abort the transfer
  }
  MakeRoom(body, length, exchange->announced, exchange->max_body);
  body.append(data, length);
  return length;
}

void StartResponse(Exchange& exchange, std::string_view status_line) {
  // Every hop (a redirect, an interim 1xx reply) starts afresh, so the
  // caller sees the final response only.
  exchange.headers.clear();
  exchange.announced = 0;
  Response& response = exchange.response;
  response = Response{};
  size_t space = status_line.find(' ');
  response.proto = std::string(status_line.substr(0, space));
  if (space != std::string_view::npos) {
    std::string_view rest = status_line.substr(space);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    response.status_text = std::string(rest);
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->watch->Touch();
  std::vector<Header>& headers = exchange->headers;
  size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    StartResponse(*exchange, line);
  } else if (line.empty()) {
    // End of this hop's header block.
  } else if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding: the line continues the previous value.
    if (!headers.empty()) {
      headers.back().value += ' ';
      headers.back().value += internal::TrimHeaderValue(line);
    }
  } else {
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    headers.push_back(Header{std::string(name), std::string(internal::TrimHeaderValue(value))});
    if (internal::EqualIgnoringAsciiCase(name, "Content-Length")) {
      // Only a sizing hint (see MakeRoom): a malformed value is ignored.
      const std::string& text = headers.back().value;
      size_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      exchange->announced = ec == std::errc() && end == text.data() + text.size() ? n : 0;
    }
  }
  return length;
}

// The header lines handed to curl: the caller's headers in order and in
// canonical capitalisation, plus blanks that stop curl adding headers of its
// own the caller did not ask for.
Result<Slist> BuildHeaderList(const Request& request) {
  Slist list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  for (const Header& header : request.headers.all()) {
    if (internal::IsDerivedHeader(header.name)) continue;
    if (!internal::IsToken(header.name)) {
      return Error::New("invalid header field name " + tfsdk::Quote(header.name));
    }
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error::New("invalid header field value for " + tfsdk::Quote(header.name));
    }
    std::string name = CanonicalHeaderKey(header.name);
    std::string_view value = internal::TrimHeaderValue(header.value);
    // "Name:" would tell curl to drop the header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + std::string(value);
    if (!append(line)) return Error::New("out of memory building request headers");
  }
  std::vector<std::string> blanks;
  if (!request.headers.Has("Expect")) blanks.push_back("Expect:");
  if (!request.headers.Has("Accept")) blanks.push_back("Accept:");
  if (!request.headers.Has("Content-Type")) blanks.push_back("Content-Type:");
  for (const std::string& blank : blanks) {
    if (!append(blank)) return Error::New("out of memory building request headers");
  }
  return list;
}

void SetMethodAndBody(CURL* curl, const Request& request) {
  const std::string& method = request.method;
  if (method == "POST") {
    // Plain POST (not a custom method) so that 301/302/303 redirects turn
    // into GET as usual.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else if (request.has_body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    return;
  }
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.has_body ? request.body.size() : 0));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.has_body ? request.body.c_str() : "");
}

bool IsHttps(const std::string& url) {
  return url.size() >= 8 &&
         internal::EqualIgnoringAsciiCase(std::string_view(url).substr(0, 8), "https://");
}

void SetConnectionOptions(CURL* curl, const Request& request, const CurlTransportOptions& options) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by RoundTrip itself, hop by hop (see NextHop).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Replies are compressed with gzip, as Go clients ask for, and not with
  // every encoding libcurl could undo: for the small JSON replies of an API
  // brotli saves a few bytes, but its decoder's code and tables, cold on
  // every request, took about a tenth of the provider's CPU in a plan of
  // many lookups. libcurl still undoes any encoding it knows if a server
  // sends one unasked.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  // An empty proxy overrides http_proxy, https_proxy and ALL_PROXY; the
  // empty no-proxy list keeps libcurl from looking up no_proxy in the
  // environment on every request, which matters only with a proxy.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl sends a request again on a new connection when a reused one
  // dies before the reply, whether or not the first copy reached the server.
  // A request that is not idempotent must never go out twice (the service
  // may have acted on it), so it gets a connection of its own, on which
  // nothing is retried: a lost reply is the caller's error.
  const bool idempotent = request.method != "POST" && request.method != "PATCH";
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, idempotent ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options.max_body_bytes));
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
}

Error TransferError(const Request& request, CURLcode code, const char* detail,
                    const Exchange& exchange) {
  if (std::optional<std::string> stalled = exchange.watch->Message(code)) {
    return Error::New(std::move(*stalled));
  }
  std::string reason;
  if (exchange.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    reason = "response body larger than " + std::to_string(exchange.max_body) + " bytes";
  } else {
    reason = curl_easy_strerror(code);
    if (detail[0] != '\0') reason += std::string(" (") + detail + ")";
  }
  return Error::New(request.method + " " + tfsdk::Quote(request.url) + ": " + reason);
}

// The origin (scheme, host, port) of a URL, or "" when it does not parse.
std::string Origin(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* text = nullptr;
      if (curl_url_get(u, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) {
        origin += text;
        origin += '|';
      }
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect asks for. 301/302 turn a POST into a GET and 303
// any method but HEAD, without the body; 307/308 repeat the request as it
// was. Credentials go only where the first request went: a redirect to
// another origin drops the API key (and Authorization, Cookie), and one from
// https to plain http is refused, so no key crosses the network in the clear.
Result<Request> NextHop(const Request& current, int status, const std::string& location) {
  if (IsHttps(current.url) && !IsHttps(location)) {
    return Error::New(current.method + " " + tfsdk::Quote(current.url) +
                      ": redirect from https to " + tfsdk::Quote(location) + " refused");
  }
  Request next = current;
  next.url = location;
  bool to_get = (status == 303 && current.method != "HEAD") ||
                ((status == 301 || status == 302) && current.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.has_body = false;
    next.body.clear();
    next.headers.Del("Content-Type");
  }
  if (Origin(location) != Origin(current.url)) {
    for (const char* name : {"API-key", "Authorization", "Cookie"}) next.headers.Del(name);
  }
  return next;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(options) {}

  Result<Response> RoundTrip(const Request& request) override {
    Request current = request;
    for (long hops = 0;; ++hops) {
      std::string location;
      Result<Response> response = SendOne(current, &location);
      if (!response.ok() || !IsRedirect(response->status) || location.empty()) return response;
      if (hops == kMaxRedirects) {
        return Error::New(request.method + " " + tfsdk::Quote(request.url) + ": stopped after " +
                          std::to_string(kMaxRedirects) + " redirects");
      }
      Result<Request> next = NextHop(current, response->status, location);
      if (!next.ok()) return next.error();
      current = std::move(*next);
    }
  }

 private:
  // One request and its response, redirects not followed; `location` gets
  // the absolute URL a redirect points to.
  Result<Response> SendOne(const Request& request, std::string* location) {
    if (!internal::IsToken(request.method)) {
      return Error::New("invalid method " + tfsdk::Quote(request.method));
    }
    Result<Slist> headers = BuildHeaderList(request);
    if (!headers.ok()) return headers.error();
    PooledHandle handle;
    CURL* curl = handle.get();
    if (curl == nullptr) return Error::New("cannot initialise the HTTP library");

    internal::StallWatch watch(options_, request);
    Exchange exchange;
    exchange.watch = &watch;
    exchange.max_body = options_.max_body_bytes;
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    SetConnectionOptions(curl, request, options_);
    SetMethodAndBody(curl, request);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    watch.Install(curl);

    CURLcode code = curl_easy_perform(curl);
    // Nothing of this exchange may outlive it in the reused handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    if (code != CURLE_OK) return TransferError(request, code, detail, exchange);

    Response& response = exchange.response;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
      *location = redirect;
    }
    response.status = static_cast<int>(status);
    if (response.status_text.empty()) response.status_text = std::to_string(status);
    for (Header& header : exchange.headers) {
      response.headers.Add(std::move(header.name), std::move(header.value));
    }
    std::string encoding = response.headers.Get("Content-Encoding");
    if (!encoding.empty() && !internal::EqualIgnoringAsciiCase(encoding, "identity")) {
      // curl has undone the encoding (it fails on one it does not know), so
      // these headers no longer describe the body.
      response.headers.Del("Content-Encoding");
      response.headers.Del("Content-Length");
    }
    return std::move(response);
  }

  CurlTransportOptions options_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport() {
  return NewCurlTransport(CurlTransportOptions{});
}

std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options) {
  // libcurl (and its TLS library) is set up by the first request, not here:
  // a provider process that is configured but sends nothing never pays for it.
  return std::make_shared<CurlTransport>(options);
}

CurlTransportOptions WithTimeoutsFromEnvironment(CurlTransportOptions options,
                                                 std::string_view prefix) {
  auto read = [&](std::string_view name, std::chrono::milliseconds& limit) {
    const std::string variable = std::string(prefix) + std::string(name);
    const char* text = std::getenv(variable.c_str());
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    // A day at most: libcurl takes the backstop as a long of milliseconds.
    if (errno != 0 || *end != '\0' || ms <= 0 || ms > 86'400'000) return;
    limit = std::chrono::milliseconds(ms);
  };
  read("CONNECT_TIMEOUT_MS", options.connect_timeout);
  read("TLS_TIMEOUT_MS", options.tls_handshake_timeout);
  read("IDLE_TIMEOUT_MS", options.idle_timeout);
  return options;
}

}  // namespace tfsdk::http
