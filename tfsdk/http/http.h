// The HTTP client abstraction: a request goes into a Transport, a whole
// response (or an error value) comes back. A Client sends through its
// Transport; the process-wide default client's transport can be replaced.
//
// Thread safety: a Transport's RoundTrip may be called from any number of
// threads at once. Request and Response are plain values.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Headers in the order they were added. Look-ups ignore letter case.
class Headers {
 public:
  // Appends a value under `name` (kept as given).
  void Add(std::string name, std::string value);
  // Replaces every value under `name` by one value (first position kept).
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value under `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Header>& all() const { return list_; }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<Header> list_;
};

// Canonical header capitalisation: first letter of each hyphen-separated word
// upper-case, the rest lower-case ("API-key" -> "Api-Key").
std::string CanonicalHeaderKey(std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;             // absolute URL
  Headers headers;             // sent in their canonical capitalisation, in order
  bool has_body = false;       // a request without a body sends none at all
  std::string body;
};

struct Response {
  int status = 0;              // 200
  std::string status_text;     // "200 OK"
  std::string proto = "HTTP/1.1";
  Headers headers;             // as received (the last response after redirects)
  std::string body;            // whole body, already decompressed
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange. Transport failures (connection refused, TLS, truncated body,
  // too many redirects) are error values, never exceptions.
  virtual Result<Response> RoundTrip(const Request& request) = 0;
};

// libcurl transport: HTTPS, HTTP/1.1 only, keep-alive connections pooled for
// the whole process and reused whichever thread sends, redirects followed,
// compressed replies accepted and decoded, no proxy whatever the environment
// says. A peer that stops answering is given up after the limits of
// CurlTransportOptions (connecting, the TLS handshake, a connection on which
// nothing arrives); a reply that keeps arriving may take as long as it takes.
// A POST or PATCH is never sent twice: it goes out on a new connection, and
// when the connection dies or goes silent before the reply the exchange
// fails (the idle limit's message says that the outcome is unknown).
//
// Host, Content-Length and Transfer-Encoding come from the URL and the body;
// such headers in a Request are not sent. A header name or value that would
// break the request framing (CR, LF, NUL) fails the exchange. When a reply was
// decoded, its Content-Encoding and Content-Length headers are dropped, as
// they no longer describe `body`. Redirects are followed up to 10 times and
// never from https to plain http; a redirect to another origin (scheme, host,
// port) drops the API-key, Authorization and Cookie headers.
std::shared_ptr<Transport> NewCurlTransport();

struct CurlTransportOptions {
  // A reply whose (decoded) body would grow beyond this fails the exchange.
  size_t max_body_bytes = size_t{256} << 20;
  // A PEM file of the certificate authorities to trust instead of the
  // system's (a private deployment, a test server); empty: the system's.
  std::string ca_file;

  // How long a peer may keep the exchange waiting. A limit that is reached
  // fails the exchange with a message naming the request and the limit; it
  // is never sent again. Nothing limits the whole exchange, so a large or
  // slow reply that keeps arriving is never cut.
  //
  // Name resolution and the TCP connection.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The TLS handshake, once the TCP connection stands (https only).
  std::chrono::milliseconds tls_handshake_timeout{std::chrono::seconds(10)};
  // A ready connection on which nothing arrives (and nothing leaves): a
  // server that took the request and never answers, or stopped mid-reply.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
};
std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options);

// `options` with the limits replaced by whole positive milliseconds from the
// environment variables PREFIX + CONNECT_TIMEOUT_MS, TLS_TIMEOUT_MS and
// IDLE_TIMEOUT_MS where they are set (others are ignored). For tests, which
// cannot wait minutes for a silent peer; not a user setting.
CurlTransportOptions WithTimeoutsFromEnvironment(CurlTransportOptions options,
                                                 std::string_view prefix);

// An HTTP client: a handle on a transport.
class Client {
 public:
  explicit Client(std::shared_ptr<Transport> transport);
  Result<Response> Do(const Request& request) const;
  // Replaces the transport. Safe against concurrent Do calls.
  void SetTransport(std::shared_ptr<Transport> transport);
  std::shared_ptr<Transport> transport() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Transport> transport_;
};

// The process-wide default client (libcurl transport until replaced).
Client& DefaultClient();

}  // namespace tfsdk::http
