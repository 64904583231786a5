#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/unit/http/stalling_server.h"
#include "tests/unit/http/test_certificate.h"
#include "tests/unit/http/wire_server.h"
#include "tfsdk/http/http.h"

namespace tfsdk::http {
namespace {

using testing::WireReply;
using testing::WireServer;

// Headers are added in the order given, which RequestOnTheWire depends on. Leaving `body` out
// gives a request without a body, which is not the same as one with an empty body.
Request MakeRequest(std::string method, std::string url, std::vector<Header> headers = {},
                    std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  for (Header& h : headers) r.headers.Add(std::move(h.name), std::move(h.value));
  if (body) {
    // The flag is what tells an empty body from none, since `body` is an empty string in both
    // cases.
    r.has_body = true;
    r.body = *body;
  }
  return r;
}

// The length is computed from the body ("ok" gives Content-Length: 2), so the client knows where
// the reply ends while the connection stays open for the next request.
WireReply Ok(std::string body = "ok") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
}

// A raw request taken apart but not interpreted: header lines keep the order and capitalisation
// they had on the wire.
struct WireRequest {
  std::string request_line;
  std::vector<std::string> header_lines;
  std::string body;
};

// Splits a raw request at its first blank line. That blank line must be present, because both the
// head and the body are cut relative to it.
WireRequest ParseWire(const std::string& raw) {
  WireRequest w;
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  // The 4 skips the two line ends that close the head. The rest is taken as it came, with no chunk
  // decoding.
  w.body = raw.substr(head_end + 4);
  size_t start = 0;
  bool first = true;
  // The head was cut before its final line end, so its last line runs to the end of the string.
  // For "A\r\nB" (size 4) the starts are 0 and 3, and the next one, 6, ends the loop.
  while (start <= head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    if (first) {
      w.request_line = line;
      first = false;
    } else {
      w.header_lines.push_back(line);
    }
    start = end + 2;
  }
  return w;
}

// Packs `data` in one go, in the gzip format or, for `gzip` false, in the zlib format that HTTP
// calls "deflate".
std::string Compress(const std::string& data, bool gzip) {
  z_stream z{};
  // In zlib, 15 is the largest window, and adding 16 asks for a gzip header and trailer in place
  // of the zlib ones.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives an upper limit on the packed size, so the single Z_FINISH call below has
  // room to finish.
  std::string out(deflateBound(&z, data.size()), '\0');
  // zlib declares the input pointer as non-const by default but does not write through it, so the
  // cast leaves `data` unchanged.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the upper limit to the bytes really written; the spare zero bytes would
  // otherwise be sent as part of the body.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What goes on the wire: the request line, the caller's headers in their order
// and canonical capitalisation, framing derived from the body, and none of the
// headers the library would otherwise add on its own.
TEST(CurlTransport, RequestOnTheWire) {
  const std::string big(2 << 20, 'x');  // large enough that a 100-continue wait would be offered
  struct Case {
    std::string name;
    Request request;
    std::string request_line;
    std::vector<std::string> headers;  // besides Host and Accept-Encoding, in order
    std::string body;
  };
  // Started before the table, because the rows need its port for their URLs.
  WireServer server([](const std::string&) { return Ok(); });
  const std::vector<Case> cases = {
      {"get keeps order and canonicalises names",
       MakeRequest(
           "GET", server.url("/v1/regions/availability?DCID=1"),
           {{"API-key", "k"}, {"user-agent", "Terraform/0.12.0"}, {"ACCEPT", "application/json"}}),
       "GET /v1/regions/availability?DCID=1 HTTP/1.1",
       {"Api-Key: k", "User-Agent: Terraform/0.12.0", "Accept: application/json"},
       ""},
      {"get without accept gets no default accept",
       MakeRequest("GET", server.url("/"), {{"x-one", "1"}}),
       "GET / HTTP/1.1",
       {"X-One: 1"},
       ""},
      {"empty value is sent empty, not dropped",
       MakeRequest("GET", server.url("/v1/server/list"), {{"API-key", ""}}),
       "GET /v1/server/list HTTP/1.1",
       {"Api-Key:"},
       ""},
      {"post form body",
       MakeRequest("POST", server.url("/v1/server/create"),
                   {{"content-type", "application/x-www-form-urlencoded"}}, "DCID=1&label=a+b%26c"),
       "POST /v1/server/create HTTP/1.1",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 20"},
       "DCID=1&label=a+b%26c"},
      {"post without content type gets none",
       MakeRequest("POST", server.url("/p"), {}, "a=1"),
       "POST /p HTTP/1.1",
       {"Content-Length: 3"},
       "a=1"},
      {"big post is sent at once, no expect",
       MakeRequest("POST", server.url("/big"), {}, big),
       "POST /big HTTP/1.1",
       {"Content-Length: " + std::to_string(big.size())},
       big},
      {"caller framing headers are ignored",
       MakeRequest("POST", server.url("/f"),
                   {{"Content-Length", "99"}, {"Host", "evil"}, {"Transfer-Encoding", "chunked"}},
                   "abc"),
       "POST /f HTTP/1.1",
       {"Content-Length: 3"},
       "abc"},
  };
  auto transport = NewCurlTransport();
  for (const Case& c : cases) {
    // The server is shared by the rows, so its count must grow by exactly one per round trip; a
    // repeated request would show here.
    size_t before = server.requests().size();
    Result<Response> r = transport->RoundTrip(c.request);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    std::vector<std::string> seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    WireRequest w = ParseWire(seen.back());
    EXPECT_EQ(w.request_line, c.request_line) << c.name;
    std::vector<std::string> rest;
    int hosts = 0;
    for (const std::string& line : w.header_lines) {
      // Compared with the real address and port, so a Host value taken from the caller would land
      // in `rest` and fail the row. Accept-Encoding is set aside here and checked in
      // CompressedRepliesAreDecoded.
      if (line == "Host: 127.0.0.1:" + std::to_string(server.port())) {
        ++hosts;
      } else if (!line.starts_with("Accept-Encoding: ")) {
        rest.push_back(line);
      }
    }
    EXPECT_EQ(hosts, 1) << c.name;
    // The whole list is compared, so a wrong order, a changed capital or an added line such as
    // Accept, Expect or Content-Type fails the row. In the framing case the caller's length of 99
    // must come out as 3, the size of "abc".
    EXPECT_EQ(rest, c.headers) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
  }
}

// A line break in a value would turn one header into two, and a space in the method would shift
// the parts of the request line. Such requests are refused with a message that names the bad
// header or method but does not repeat the header's value.
TEST(CurlTransport, RejectsRequestsThatWouldBreakTheFraming) {
  struct Case {
    Request request;
    std::string error;
  };
  WireServer server([](const std::string&) { return Ok(); });
  const std::vector<Case> cases = {
      {MakeRequest("GET", server.url("/"), {{"X-Evil", "a\r\nInjected: 1"}}),
       "invalid header field value for \"X-Evil\""},
      {MakeRequest("GET", server.url("/"), {{"Bad Name", "v"}}),
       "invalid header field name \"Bad Name\""},
      {MakeRequest("GE T", server.url("/")), "invalid method \"GE T\""},
  };
  for (const Case& c : cases) {
    Result<Response> r = NewCurlTransport()->RoundTrip(c.request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The checks come before anything is sent: the server has not received a single request.
  EXPECT_TRUE(server.requests().empty());
}

// The status text includes the code, and header names keep the server's spelling ("x-lower"). An
// interim 100 reply is skipped in favour of the 201 that follows. Chunks "abc" and "de" are joined
// to "abcde", while the Transfer-Encoding header stays in the result.
TEST(CurlTransport, ResponseStatusHeadersAndBody) {
  struct Case {
    std::string reply;
    int status;
    std::string status_text, proto;
    std::vector<Header> headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]",
       200,
       "200 OK",
       "HTTP/1.1",
       {{"Content-Type", "application/json"}, {"Content-Length", "2"}},
       "[]"},
      {"HTTP/1.1 400 Bad Request\r\nx-lower: v\r\nContent-Length: 14\r\n\r\nInvalid server",
       400,
       "400 Bad Request",
       "HTTP/1.1",
       {{"x-lower", "v"}, {"Content-Length", "14"}},
       "Invalid server"},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, "204 No Content", "HTTP/1.1", {}, ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
       201,
       "201 Created",
       "HTTP/1.1",
       {{"Content-Length", "1"}},
       "x"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold",
       200,
       "200 OK",
       "HTTP/1.0",
       {{"Content-Length", "3"}},
       "old"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200,
       "200 OK",
       "HTTP/1.1",
       {{"Transfer-Encoding", "chunked"}},
       "abcde"},
  };
  for (const Case& c : cases) {
    // A new server for each row; the handler refers to the row's reply, which outlives it.
    WireServer server([&](const std::string&) { return WireReply{c.reply}; });
    Result<Response> r = NewCurlTransport()->RoundTrip(MakeRequest("GET", server.url("/")));
    ASSERT_TRUE(r.ok()) << c.reply << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.reply;
    EXPECT_EQ(r->status_text, c.status_text) << c.reply;
    EXPECT_EQ(r->proto, c.proto) << c.reply;
    EXPECT_EQ(r->headers.all(), c.headers) << c.reply;
    EXPECT_EQ(r->body, c.body) << c.reply;
  }
}

TEST(CurlTransport, CompressedRepliesAreDecoded) {
  std::string json = "{\"servers\":[";
  for (int i = 0; i < 500; ++i) json += "{\"SUBID\":\"" + std::to_string(i) + "\"},";
  // Each entry in the loop ends with a comma, so this empty object is needed to close the array as
  // valid JSON.
  json += "{}]}";
  for (bool gzip : {true, false}) {
    std::string packed = Compress(json, gzip);
    // Makes sure that the packed form really differs from the text; otherwise an undecoded body
    // might go unnoticed.
    ASSERT_LT(packed.size(), json.size());
    WireServer server([&](const std::string&) {
      return WireReply{std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") +
                       (gzip ? "gzip" : "deflate") + "\r\nContent-Type: application/json\r\n" +
                       "Content-Length: " + std::to_string(packed.size()) + "\r\n\r\n" + packed};
    });
    Result<Response> r = NewCurlTransport()->RoundTrip(MakeRequest("GET", server.url("/")));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, json);
    // The decoded body is no longer what these headers described.
    EXPECT_FALSE(r->headers.Has("Content-Encoding"));
    EXPECT_FALSE(r->headers.Has("Content-Length"));
    // Decoding removes the headers that described the packed bytes and leaves the others in place.
    EXPECT_EQ(r->headers.Get("Content-Type"), "application/json");
    // Only gzip is asked for; the deflate reply is undone all the same.
    WireRequest w = ParseWire(server.requests().at(0));
    // Without this flag a request with no Accept-Encoding line would pass, since the check in the
    // loop would not run.
    bool offered = false;
    for (const std::string& line : w.header_lines) {
      if (line.starts_with("Accept-Encoding: ")) {
        EXPECT_EQ(line, "Accept-Encoding: gzip");
        offered = true;
      }
    }
    EXPECT_TRUE(offered);
  }
}

// Replies no sound server sends: each is a clear error, never a crash, a hang
// or a short body passed off as whole.
TEST(CurlTransport, BrokenRepliesAreErrors) {
  // Small on the wire, one byte over the cap once decoded.
  std::string bomb = Compress(std::string((64 << 10) + 1, 'a'), true);
  // A row may leave `error` empty: searching for an empty string succeeds at position 0, so the
  // row then checks only that the call fails and how the message begins.
  struct Case {
    std::string name;
    WireReply reply;
    std::string error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"truncated body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", true},
       "Transferred a partial file"},
      {"truncated chunked body",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", true},
       ""},
      {"reset mid-reply", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, true}, ""},
      {"reset mid-headers", {"HTTP/1.1 200 OK\r\nContent-", false, true}, ""},
      {"closed without a reply", {"", true}, "Server returned nothing"},
      {"not http", {"hello there\r\n\r\n", true}, ""},
      {"declared body over the cap",
       {"HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x')},
       "response body larger than 65536 bytes"},
      {"chunked body over the cap",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + std::string(70000, 'x') +
        "\r\n0\r\n\r\n"},
       "response body larger than 65536 bytes"},
      {"decoded body over the cap",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
        std::to_string(bomb.size()) + "\r\n\r\n" + bomb},
       "response body larger than 65536 bytes"},
  };
  CurlTransportOptions options;
  // The cap is 65536 bytes and applies to the decoded body. The chunk size 11170 is hexadecimal
  // for 70000, over the cap with no declared length, and the gzip reply unpacks to 65537 bytes
  // although its Content-Length is far smaller.
  options.max_body_bytes = 64 << 10;
  for (const Case& c : cases) {
    WireServer server([&](const std::string&) { return c.reply; });
    std::string url = server.url("/v1/x");
    Result<Response> r = NewCurlTransport(options)->RoundTrip(MakeRequest("GET", url));
    ASSERT_FALSE(r.ok()) << c.name;
    std::string message = r.error().message();
    // Failures of this kind begin with the method and the quoted URL, so the caller can tell which
    // request went wrong.
    EXPECT_TRUE(message.starts_with("GET \"" + url + "\": ")) << c.name << ": " << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << c.name << ": " << message;
  }
}

TEST(CurlTransport, ConnectionRefusedIsAnError) {
  int port;
  {
    // The server lives just long enough to learn a free port. Once the block ends nothing listens
    // there, so the connection is refused at once.
    WireServer closed([](const std::string&) { return Ok(); });
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Result<Response> r = NewCurlTransport()->RoundTrip(MakeRequest("GET", url));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("GET \"" + url + "\": Couldn't connect to server"))
      << r.error().message();
}

// Runs the client side of a test on a thread of its own: its kept-alive
// connections close when it ends, so the server can stop at once instead of
// waiting out its keep-alive time.
template <typename F>
void OnOwnThread(F body) {
  // The join means that `body` has finished when this returns, so it may capture the caller's
  // locals by reference and its results can be read without a lock. A failed ASSERT inside leaves
  // `body` alone; the calling test goes on and still stops its servers.
  std::thread(body).join();
}

// A cpp-httplib server with a few routes, listening on 127.0.0.1.
class LocalServer {
 public:
  // The routes are in place before the listening thread starts. Handlers run on the server's own
  // threads, which is why Record takes a lock.
  LocalServer() {
    server_.Get("/end", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content("done", "text/plain");
    });
    server_.Post("/end", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content("posted " + req.body, "text/plain");
    });
    for (int code : {301, 302, 303, 307, 308}) {
      std::string path = "/redirect/" + std::to_string(code);
      // The code is captured by value, because the loop variable is gone by the time a request
      // arrives.
      auto handler = [code](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/end", code);
      };
      server_.Get(path, handler);
      server_.Post(path, handler);
    }
    // Redirects to itself, so that following it can end only at the transport's own limit.
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
    server_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // Answers with the client's port: two equal answers mean that both requests came over the
      // same connection.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // Bound here and not on the thread, so the port is known, and url() is usable, as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalServer() {
    // Stopping has to come first: the thread ends only when the listening call returns, so joining
    // before it would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, so the caller can look at it while handlers add more.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    // Method, path and body separated by spaces. With no body the entry ends in a space, as in
    // "GET /end ", and the expected values are written that way.
    seen_.push_back(req.method + " " + req.path + " " + req.body);
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// After 301, 302 and 303 a POST continues as a GET without its body; after 307 and 308 both the
// method and the body "a=1" are kept.
TEST(CurlTransport, RedirectsAreFollowed) {
  struct Case {
    int code;
    std::string method;
    std::string seen;  // the request that reached the target
    std::string body;
  };
  const std::vector<Case> cases = {
      {302, "GET", "GET /end ", "done"},
      {301, "POST", "GET /end ", "done"},
      {302, "POST", "GET /end ", "done"},
      {303, "POST", "GET /end ", "done"},
      {307, "POST", "POST /end a=1", "posted a=1"},
      {308, "POST", "POST /end a=1", "posted a=1"},
  };
  LocalServer server;
  auto transport = NewCurlTransport();
  OnOwnThread([&] {
    for (const Case& c : cases) {
      std::string url = server.url("/redirect/" + std::to_string(c.code));
      Request request = c.method == "POST"
                            ? MakeRequest("POST", url, {{"Content-Type", "text/plain"}}, "a=1")
                            : MakeRequest("GET", url);
      Result<Response> r = transport->RoundTrip(request);
      ASSERT_TRUE(r.ok()) << c.code << ": " << r.error().message();
      EXPECT_EQ(r->status, 200) << c.code;
      EXPECT_EQ(r->body, c.body) << c.code;
      EXPECT_FALSE(r->headers.Has("Location")) << c.code;  // the final hop's headers only
      // Guards the back() below, which needs at least one entry.
      ASSERT_FALSE(server.seen().empty());
      // The server is shared by the rows, so the last entry is the one this row caused.
      EXPECT_EQ(server.seen().back(), c.seen) << c.code;
    }
  });
}

TEST(CurlTransport, RedirectLoopIsAnError) {
  LocalServer server;
  std::string url = server.url("/loop");
  OnOwnThread([&] {
    Result<Response> r = NewCurlTransport()->RoundTrip(MakeRequest("GET", url));
    ASSERT_FALSE(r.ok());
    // The message names the URL first asked for and the limit of ten redirects.
    EXPECT_EQ(r.error().message(), "GET \"" + url + "\": stopped after 10 redirects");
  });
}

// The API key goes only where the request was sent: a redirect to another
// origin (here another port) arrives without it, one on the same origin with.
TEST(CurlTransport, RedirectToAnotherOriginDropsTheKey) {
  httplib::Server target;
  std::mutex mu;
  std::vector<std::string> keys;  // Api-Key as each request reached /end
  target.Get("/end", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    // The marker tells a header that is missing from one that was sent with an empty value.
    keys.push_back(req.has_header("Api-Key") ? req.get_header_value("Api-Key") : "<none>");
    res.set_content("done", "text/plain");
  });
  int target_port = target.bind_to_any_port("127.0.0.1");
  // Built from the target's port, so the target has to be bound before the other server's handler
  // can point to it.
  std::string elsewhere = "http://127.0.0.1:" + std::to_string(target_port) + "/end";
  target.Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/end", 302);
  });
  httplib::Server origin;
  origin.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere, 302);
  });
  int origin_port = origin.bind_to_any_port("127.0.0.1");
  // Both servers start listening only now, after their routes are set.
  std::thread t1([&] { target.listen_after_bind(); });
  std::thread t2([&] { origin.listen_after_bind(); });

  OnOwnThread([&] {
    auto transport = NewCurlTransport();
    Result<Response> away = transport->RoundTrip(MakeRequest(
        "GET", "http://127.0.0.1:" + std::to_string(origin_port) + "/away", {{"API-key", "k1"}}));
    ASSERT_TRUE(away.ok()) << away.error().message();
    Result<Response> same = transport->RoundTrip(MakeRequest(
        "GET", "http://127.0.0.1:" + std::to_string(target_port) + "/same", {{"API-key", "k2"}}));
    ASSERT_TRUE(same.ok()) << same.error().message();
  });
  target.stop();
  origin.stop();
  t1.join();
  t2.join();
  // The order follows the two calls: first the request redirected from the other port, which lost
  // "k1", then the one redirected within the target, which kept "k2". The lock is not needed here,
  // since both server threads have been joined.
  EXPECT_EQ(keys, (std::vector<std::string>{"<none>", "k2"}));
}

// Over HTTPS the server's certificate is checked, the exchange is HTTP/1.1,
// and a redirect may not drop the request to plain HTTP.
TEST(CurlTransport, Https) {
  testing::TestCertificate cert;
  httplib::SSLServer tls(cert.cert_path().c_str(), cert.key_path().c_str());
  ASSERT_TRUE(tls.is_valid());
  LocalServer plain;
  std::string seen_version;
  tls.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seen_version = req.version;
    res.set_content("secure", "text/plain");
  });
  std::string downgrade = plain.url("/end");
  tls.Get("/downgrade", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(downgrade, 302);
  });
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread server([&] { tls.listen_after_bind(); });
  std::string base = "https://127.0.0.1:" + std::to_string(port);

  CurlTransportOptions trusting;
  // The test certificate is named as its own authority, so this transport accepts it. A transport
  // with default options does not, which the `untrusted` case depends on.
  trusting.ca_file = cert.cert_path();
  OnOwnThread([&] {
    Result<Response> ok =
        NewCurlTransport(trusting)->RoundTrip(MakeRequest("GET", base + "/hello"));
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->body, "secure");
    EXPECT_EQ(ok->proto, "HTTP/1.1");
    EXPECT_EQ(seen_version, "HTTP/1.1");

    // The same URL just succeeded with the certificate trusted, so the failure here comes from the
    // certificate check and not from the server.
    Result<Response> untrusted = NewCurlTransport()->RoundTrip(MakeRequest("GET", base + "/hello"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos)
        << untrusted.error().message();

    Result<Response> down =
        NewCurlTransport(trusting)->RoundTrip(MakeRequest("GET", base + "/downgrade"));
    ASSERT_FALSE(down.ok());
    EXPECT_NE(down.error().message().find("refused"), std::string::npos) << down.error().message();
  });
  // The refusal comes before the second hop is made: the plain server has seen no request.
  EXPECT_TRUE(plain.seen().empty());
  tls.stop();
  server.join();
}

// Sets an environment variable for the life of the object, or removes it if `value` is null, and
// then puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Copied before the variable is changed, because the pointer from getenv may not stay valid
    // after setenv or unsetenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    // A variable that did not exist is removed again and not left empty; `old_` without a value
    // stands for that case.
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(CurlTransport, ProxyVariablesAreIgnored) {
  // A proxy that closes every connection without a reply. If the transport used it, the request
  // would fail and the count at the end would not be 0.
  WireServer dead_proxy([](const std::string&) { return WireReply{"", true}; });
  std::string proxy = dead_proxy.url("");
  // Held by pointer so that each variable has one object. A copied ScopedEnv would restore its
  // variable when the copy is destroyed, while the test still needs the new value.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::make_unique<ScopedEnv>(name, proxy.c_str()));
  }
  env.push_back(std::make_unique<ScopedEnv>("no_proxy", nullptr));
  env.push_back(std::make_unique<ScopedEnv>("NO_PROXY", nullptr));
  LocalServer server;
  OnOwnThread([&] {
    Result<Response> r = NewCurlTransport()->RoundTrip(MakeRequest("GET", server.url("/end")));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, "done");
  });
  EXPECT_EQ(dead_proxy.accepted(), 0);
}

TEST(CurlTransport, ConnectionIsKeptAliveOnOneThread) {
  LocalServer server;
  std::vector<std::string> ports;
  OnOwnThread([&] {
    auto transport = NewCurlTransport();
    for (int i = 0; i < 3; ++i) {
      Result<Response> r = transport->RoundTrip(MakeRequest("GET", server.url("/port")));
      ASSERT_TRUE(r.ok()) << r.error().message();
      ports.push_back(r->body);
    }
  });
  ASSERT_EQ(ports.size(), 3u);
  // Equal client ports mean that the three requests shared one connection.
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);

  // Also counted on the server side, and across transports on one thread.
  WireServer wire([](const std::string&) { return Ok(); });
  OnOwnThread([&] {
    for (int i = 0; i < 3; ++i) {
      // Each pass makes a new transport, yet the server accepts one connection in total: an open
      // connection is not tied to the transport object that opened it.
      ASSERT_TRUE(NewCurlTransport()->RoundTrip(MakeRequest("GET", wire.url("/"))).ok());
    }
  });
  EXPECT_EQ(wire.accepted(), 1);
}

// Keep-alive connections do not belong to a thread: one thread after
// another reuses the same connection, and requests side by side open no
// more connections than there were requests in flight.
TEST(CurlTransport, ConnectionsAreSharedAcrossThreads) {
  WireServer one_after_another([](const std::string&) { return Ok(); });
  auto transport = NewCurlTransport();
  for (int i = 0; i < 3; ++i) {
    // Each pass runs on a new thread, and the previous one has ended before it starts.
    OnOwnThread([&] {
      ASSERT_TRUE(transport->RoundTrip(MakeRequest("GET", one_after_another.url("/"))).ok());
    });
  }
  EXPECT_EQ(one_after_another.accepted(), 1);

  WireServer side_by_side([](const std::string&) { return Ok(); });
  constexpr int kThreads = 4;
  std::atomic<int> good{0};
  // Later rounds bring new threads to the connections left by earlier ones. With 4 threads there
  // are at most 4 requests in flight, so the 60 requests may open no more than 4 connections.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          // Adds 1 for a success and 0 for a failure; the counter is atomic because the threads
          // share it.
          good += transport->RoundTrip(MakeRequest("GET", side_by_side.url("/"))).ok();
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(good, 3 * kThreads * 5);
  EXPECT_LE(side_by_side.accepted(), kThreads);
}

// Six threads with ten requests each share one transport. Only a success with the right body
// counts, so a reply handed to the wrong request or cut short would leave the total below 60 if
// its body differed.
TEST(CurlTransport, ConcurrentRequestsFromManyThreads) {
  LocalServer server;
  auto transport = NewCurlTransport();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Result<Response> r = transport->RoundTrip(MakeRequest("GET", server.url("/end")));
        if (r.ok() && r->body == "done") ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, 60);
}

// A POST is never sent twice. A server that reads it whole and closes the
// connection without a reply (the service may have acted) gets it once, even
// on a connection an earlier GET left open, and the caller gets the error.
TEST(CurlTransport, APostWhoseConnectionDiesIsNotSentAgain) {
  WireServer server([](const std::string& raw) {
    // rfind from position 0 can match only at the start, so this tests for the method. The empty
    // reply with the close flag drops the connection once the request has been read.
    if (raw.rfind("POST ", 0) == 0) return WireReply{"", true};
    return Ok();
  });
  OnOwnThread([&] {
    auto transport = NewCurlTransport();
    // Leaves an open connection behind, which is what makes a silent retry of the POST possible in
    // the first place.
    ASSERT_TRUE(transport->RoundTrip(MakeRequest("GET", server.url("/list"))).ok());
    Result<Response> r =
        transport->RoundTrip(MakeRequest("POST", server.url("/create"), {}, "a=1"));
    EXPECT_FALSE(r.ok());
  });
  int posts = 0;
  // Counted at the server, because the caller's error alone does not show how often the request
  // was sent.
  for (const std::string& raw : server.requests()) posts += raw.rfind("POST ", 0) == 0;
  EXPECT_EQ(posts, 1);
}

// An idle connection the server has closed in the meantime loses nothing:
// the POST that follows still goes out, once, and succeeds; a GET too.
TEST(CurlTransport, AConnectionClosedWhileIdleLosesNoRequest) {
  WireServer server([](const std::string& raw) {
    WireReply reply = Ok();
    // The reply has no Connection header, so the client keeps the connection for later use and
    // finds out only afterwards that it is gone.
    reply.close = raw.rfind("GET /first", 0) == 0;  // closed without saying so
    return reply;
  });
  OnOwnThread([&] {
    auto transport = NewCurlTransport();
    for (const char* method : {"POST", "GET"}) {
      ASSERT_TRUE(transport->RoundTrip(MakeRequest("GET", server.url("/first"))).ok());
      // Gives the server's close time to reach the client, so that the next request meets a
      // connection that is already dead and not one that is just closing.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Result<Response> r = transport->RoundTrip(MakeRequest(
          method, server.url("/next"), {},
          std::string(method) == "POST" ? std::optional<std::string>("a=1") : std::nullopt));
      ASSERT_TRUE(r.ok()) << method << ": " << r.error().message();
    }
  });
  int next = 0;
  for (const std::string& raw : server.requests()) next += raw.find(" /next ") != std::string::npos;
  // One for the POST and one for the GET. More would mean that a request had been sent twice.
  EXPECT_EQ(next, 2);
}

// Limits short enough for a test to wait out.
CurlTransportOptions ShortLimits() {
  // The connect limit differs from the other two so that messages can be told apart. It also
  // covers both ways a limit is printed: 1000 ms appears as "1 s", 1500 ms as "1500 ms".
  CurlTransportOptions options;
  options.connect_timeout = std::chrono::milliseconds(1500);
  options.tls_handshake_timeout = std::chrono::milliseconds(1000);
  options.idle_timeout = std::chrono::milliseconds(1000);
  return options;
}

// A server that takes the request and never answers (or stops mid-reply)
// fails the exchange after the idle limit, with a message that names the
// request and the limit but neither the query nor the key, and the request
// is not sent again. For a POST the message says the outcome is unknown.
TEST(CurlTransport, ASilentServerIsGivenUpAfterTheIdleLimit) {
  struct Case {
    std::string name;
    std::string method;
    int partial;  // body bytes the server sends before it falls silent
    std::string outcome;
  };
  const std::string given_up = " (the idle time-out); the request was given up and not sent again";
  // Expected for POST and PATCH but not for GET, whether the server stayed silent from the start
  // or stopped after part of the body.
  const std::string unknown = ". Its outcome is unknown: the service may have carried it out";
  const std::vector<Case> cases = {
      {"GET, no reply", "GET", 0, ""},          {"GET, reply stops", "GET", 5, ""},
      {"POST, no reply", "POST", 0, unknown},   {"POST, reply stops", "POST", 5, unknown},
      {"PATCH, no reply", "PATCH", 0, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SilentServer server(0, c.partial);
    std::optional<std::string> body;
    // Every method but GET gets a body here, so the PATCH case is a full request too.
    if (c.method != "GET") body = "a=1";
    Request request = MakeRequest(c.method, server.url("http", "/v1/x?secret=s3cret"),
                                  {{"API-key", "k3y"}}, body);
    Result<Response> r = NewCurlTransport(ShortLimits())->RoundTrip(request);
    ASSERT_FALSE(r.ok());
    std::string host = server.url("http", "").substr(7);
    // The full text is compared, so the query "secret=s3cret" or the key "k3y" appearing anywhere
    // in it would fail the case.
    EXPECT_EQ(r.error().message(), c.method + " /v1/x: nothing arrived from " + host + " for 1 s" +
                                       given_up + c.outcome);
    // One connection and one request: the time-out led neither to a new connection nor to a second
    // attempt.
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(server.requests(), 1);
  }
}

// On a kept-alive connection a GET that goes unanswered is not sent again on
// a new connection (libcurl repeats a request whose reused connection dies).
TEST(CurlTransport, AGetUnansweredOnAReusedConnectionIsNotSentAgain) {
  // With the argument 1 the server answers the first request and falls silent on the second.
  testing::SilentServer server(1);
  OnOwnThread([&] {
    auto transport = NewCurlTransport(ShortLimits());
    ASSERT_TRUE(transport->RoundTrip(MakeRequest("GET", server.url("http", "/first"))).ok());
    Result<Response> r = transport->RoundTrip(MakeRequest("GET", server.url("http", "/second")));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("GET /second: nothing arrived"), std::string::npos)
        << r.error().message();
  });
  // Two requests over one connection show that the second went out on the reused connection and
  // was not repeated on a new one.
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.requests(), 2);
}

// A server that accepts the connection but never answers the TLS handshake
// is given up after the handshake limit; one whose connection never stands,
// after the connect limit. Neither request was sent. The connect case comes
// after an exchange on the same thread, so the handle is a reused one.
TEST(CurlTransport, ConnectAndHandshakeLimits) {
  testing::SilentServer silent;
  testing::FullBacklog full;
  OnOwnThread([&] {
    auto transport = NewCurlTransport(ShortLimits());
    Result<Response> tls = transport->RoundTrip(
        MakeRequest("POST", silent.url("https", "/v1/y"), {}, std::string("a=1")));
    ASSERT_FALSE(tls.ok());
    // The host is the same for both schemes; asking for the "http" form keeps the cut at seven
    // characters correct.
    std::string silent_host = silent.url("http", "").substr(7);
    EXPECT_EQ(
        tls.error().message(),
        "POST /v1/y: the TLS handshake with " + silent_host +
            " did not finish within 1 s (the TLS handshake time-out); the request was not sent");

    // With https the connect limit applies as well, because the handshake cannot begin until a
    // connection stands. The query "k=v" is left out of the message.
    for (const char* scheme : {"http", "https"}) {
      Result<Response> connect =
          transport->RoundTrip(MakeRequest("GET", full.url(scheme, "/v1/z?k=v")));
      ASSERT_FALSE(connect.ok()) << scheme;
      std::string full_host = full.url("http", "").substr(7);
      EXPECT_EQ(connect.error().message(),
                "GET /v1/z: no connection to " + full_host +
                    " within 1500 ms (the connect time-out); the request was not sent")
          << scheme;
    }
  });
  // The POST body was held back until the handshake was done, which bears out the message that the
  // request was not sent.
  EXPECT_EQ(silent.requests(), 0);
}

// A reply that keeps arriving, however slowly and however long it takes in
// all, is never cut: only a pause as long as the idle limit is.
TEST(CurlTransport, ASlowButSteadyReplyIsNeverCut) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::string> pieces;
    std::string body;
  };
  // Eleven pieces, so at least ten pauses of 200 ms: about 2 s for the head alone, longer than the
  // 1500 ms idle limit set below.
  std::vector<std::string> slow_head = {"HTTP/1.1 200 OK\r\n",
                                        "Content-Type: text/plain\r\n",
                                        "X-One: 1\r\n",
                                        "X-Two: 2\r\n",
                                        "X-Three: 3\r\n",
                                        "X-Four: 4\r\n",
                                        "X-Five: 5\r\n",
                                        "X-Six: 6\r\n",
                                        "X-Seven: 7\r\n",
                                        "X-Eight: 8\r\n",
                                        "Content-Length: 2\r\n\r\nok"};
  std::vector<std::string> slow_body = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  std::string expected;
  // Twelve chunks of one digit each, which join to "012345678901". With the head and the closing
  // chunk that makes fourteen pieces, again longer in total than the idle limit.
  for (int i = 0; i < 12; ++i) {
    slow_body.push_back("1\r\n" + std::to_string(i % 10) + "\r\n");
    expected += std::to_string(i % 10);
  }
  slow_body.push_back("0\r\n\r\n");
  const std::vector<Case> cases = {
      {"GET, slow head", "GET", slow_head, "ok"},
      {"GET, slow body", "GET", slow_body, expected},
      {"POST, slow body", "POST", slow_body, expected},
  };
  CurlTransportOptions options = ShortLimits();
  // Raised from 1000 ms to leave a wide margin over the 200 ms pauses on a busy machine, yet still
  // below the time either reply takes.
  options.idle_timeout = milliseconds(1500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each piece comes well within the idle limit; the whole reply takes
    // longer than the limit.
    testing::SlowServer server(c.pieces, milliseconds(200));
    std::optional<std::string> body;
    if (c.method == "POST") body = "a=1";
    Result<Response> r =
        NewCurlTransport(options)->RoundTrip(MakeRequest(c.method, server.url("/slow"), {}, body));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.body);
  }
}

// Tests shorten the limits through the environment; only whole positive
// milliseconds count.
TEST(CurlTransport, LimitsFromTheEnvironment) {
  using std::chrono::milliseconds;
  // A value that is not wholly a positive number falls back to the limit passed in: "12x" does not
  // count as 12, and a number with twenty digits, too large for 64 bits, is not cut down to fit.
  struct Case {
    const char* value;
    milliseconds idle;
  };
  const CurlTransportOptions defaults;
  const std::vector<Case> cases = {
      {"1500", milliseconds(1500)},   {nullptr, defaults.idle_timeout},
      {"", defaults.idle_timeout},    {"abc", defaults.idle_timeout},
      {"0", defaults.idle_timeout},   {"-5", defaults.idle_timeout},
      {"12x", defaults.idle_timeout}, {"99999999999999999999", defaults.idle_timeout},
  };
  for (const Case& c : cases) {
    // Restored at the end of each pass, so the null case really runs with the variable as unset
    // and no value leaks into the checks after the loop.
    ScopedEnv idle("TEST_HTTP_IDLE_TIMEOUT_MS", c.value);
    // The variable's name is the prefix given here followed by the name of the limit, such as
    // IDLE_TIMEOUT_MS.
    CurlTransportOptions options = WithTimeoutsFromEnvironment(defaults, "TEST_HTTP_");
    // A null pointer must not be streamed as text, hence the stand-by label for the unset case.
    EXPECT_EQ(options.idle_timeout, c.idle) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(options.connect_timeout, defaults.connect_timeout);
  }
  ScopedEnv connect("TEST_HTTP_CONNECT_TIMEOUT_MS", "700");
  ScopedEnv tls("TEST_HTTP_TLS_TIMEOUT_MS", "800");
  CurlTransportOptions options = WithTimeoutsFromEnvironment(defaults, "TEST_HTTP_");
  EXPECT_EQ(options.connect_timeout, milliseconds(700));
  EXPECT_EQ(options.tls_handshake_timeout, milliseconds(800));
  // The connect and handshake variables are set now but the idle one is not, so each variable is
  // shown to change its own limit alone.
  EXPECT_EQ(options.idle_timeout, defaults.idle_timeout);
  // The limits a user gets.
  EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.tls_handshake_timeout, std::chrono::seconds(10));
  EXPECT_EQ(defaults.idle_timeout, std::chrono::minutes(2));
}

}  // namespace
}  // namespace tfsdk::http
