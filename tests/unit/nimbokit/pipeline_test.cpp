// The request pipeline against a local server: request line, headers, form
// body, pacing, status handling, reply decoding and transport failures.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "nimbokit/nimbokit.h"
#include "nimbokit/operations.h"
#include "test_server.h"

namespace nimbokit {
namespace {

using std::chrono::milliseconds;
using testing::RecordingServer;
using testing::Reply;

// Follows a request through the client's layers: setting the base URL, building the request with
// its headers and form, adding a query, pausing, sending, and turning the reply into a record or
// an error. Tests that stop at NewRequest or AddQuery need no listener and inspect the request
// object. The others call DoWithContext against a server that records well-formed HTTP, or against
// a raw socket server where exact bytes or broken replies matter. The timing tests compare the
// server's arrival times with steady-clock readings taken around the call.
const Context& ctx = Context::Background();

// Switches off the pause that a new client makes before each request, so only tests that set a
// rate limit wait. It checks with EXPECT because a fatal ASSERT is not allowed in a function that
// returns a value.
std::unique_ptr<Client> ClientFor(const std::string& url, std::string key = "KEY") {
  auto c = NewClient(nullptr, std::move(key));
  EXPECT_TRUE(c->SetBaseURL(url).ok());
  c->SetRateLimit(milliseconds(0));
  return c;
}

// A port on which nothing listens.
int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which makes the system pick a free one. Nothing calls
  // listen, so connecting to that port once it is closed is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // Reads back the port that bind chose; until this call the structure still holds 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Accepts connections, writes `reply` (possibly nothing), then closes; with
// `reset` the close aborts the connection.
class RawServer {
 public:
  // The socket is listening and the port is known before the thread starts, so a client may
  // connect as soon as the constructor returns; early connections wait in the backlog.
  RawServer(std::string reply, bool reset) : reply_(std::move(reply)), reset_(reset) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the flag is set first so the loop cannot go round again, then the shutdown
  // wakes a thread blocked in accept, and the join waits for it. Destroying a std::thread that is
  // still joinable would terminate the program.
  ~RawServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The bytes of the first read of the most recent connection.
  std::string head() const {
    std::lock_guard<std::mutex> lock(mu_);
    return head_;
  }

 private:
  // Handles one connection at a time on the server's own thread and leaves when accept fails,
  // which is how the destructor ends it.
  void Serve() {
    while (!stop_) {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      const ssize_t n = read(conn, buf, sizeof buf);  // the request head
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored before the reply is written, so a client that has received its reply can call
        // head() and find its own request there. A failed read gives -1, which is turned into an
        // empty head rather than a huge length.
        head_.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
      }
      if (!reply_.empty()) (void)write(conn, reply_.data(), reply_.size());
      if (reset_) {
        // Lingering switched on with a timeout of zero makes close() send a reset instead of the
        // normal end of stream, so the client sees an aborted connection.
        linger l{1, 0};
        setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(conn);
    }
  }
  std::string reply_;
  bool reset_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor's thread sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const head() can lock it; it guards head_, which the serving thread writes
  // and the test thread reads.
  mutable std::mutex mu_;
  std::string head_;
};

// A record without fields, for tests that need a reply to pass through decoding but do not care
// about its content. A 200 reply of "{}" decodes into it.
struct Empty {
  static constexpr auto JSONFields() { return std::tuple{}; }
};

// Passing no HTTP client selects the shared default one. The service handles are held through base
// pointers, so the casts are needed to reach the pointer each handler keeps to its client; a wrong
// pointer would send a service's calls through another client.
TEST(NewClient, DefaultsAndHandlersPointBack) {
  auto c = NewClient(nullptr, "secret");
  EXPECT_EQ(c->client, &tfsdk::http::DefaultClient());
  EXPECT_EQ(c->BaseURL.String(), "https://api.nimbo.example/");
  EXPECT_EQ(c->UserAgent, "nimbokit/0.1.5");
  EXPECT_EQ(c->APIKey.key, "secret");
  EXPECT_EQ(c->RateLimit, milliseconds(600));

  auto* account = dynamic_cast<AccountServiceHandler*>(c->Account.get());
  auto* plan = dynamic_cast<PlanServiceHandler*>(c->Plan.get());
  auto* region = dynamic_cast<RegionServiceHandler*>(c->Region.get());
  auto* iso = dynamic_cast<ISOServiceHandler*>(c->ISO.get());
  auto* user = dynamic_cast<UserServiceHandler*>(c->User.get());
  // Must stay fatal: the lines below dereference the cast results, and a failed dynamic_cast gives
  // null.
  ASSERT_TRUE(account && plan && region && iso && user);
  EXPECT_EQ(account->client, c.get());
  EXPECT_EQ(plan->Client, c.get());
  EXPECT_EQ(region->Client, c.get());
  EXPECT_EQ(iso->Client, c.get());
  EXPECT_EQ(user->client, c.get());
  // The handles have unrelated types, so they are cast to plain pointers to be checked in one
  // loop.
  for (const void* handle :
       {(const void*)c->API.get(), (const void*)c->Application.get(), (const void*)c->Backup.get(),
        (const void*)c->BareMetalServer.get(), (const void*)c->BlockStorage.get(),
        (const void*)c->DNSDomain.get(), (const void*)c->DNSRecord.get(),
        (const void*)c->FirewallGroup.get(), (const void*)c->FirewallRule.get(),
        (const void*)c->Network.get(), (const void*)c->OS.get(), (const void*)c->ReservedIP.get(),
        (const void*)c->Server.get(), (const void*)c->Snapshot.get(), (const void*)c->SSHKey.get(),
        (const void*)c->StartupScript.get()}) {
    EXPECT_NE(handle, nullptr);
  }

  // A caller's own HTTP client is used by address, not copied. It is declared before the temporary
  // client that refers to it and so outlives it.
  tfsdk::http::Client mine(tfsdk::http::NewCurlTransport());
  EXPECT_EQ(NewClient(&mine, "")->client, &mine);
}

// A refused URL must leave the client usable with the old one. Besides malformed text, the rows
// cover a port above 65535, a scheme other than http or https, and bad percent escapes in path and
// fragment. A URL with only a host gains the "/" path, while "/base" is kept without a trailing
// slash.
TEST(SetBaseURL, ParseFailureKeepsTheOldURL) {
  struct Case {
    std::string input;
    bool ok;
    std::string want;  // BaseURL afterwards
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080/"},
      {"https://api.example.test/base", true, "https://api.example.test/base"},
      {"http://[::1", false, "https://api.nimbo.example/"},
      {"not a url", false, "https://api.nimbo.example/"},
      {"", false, "https://api.nimbo.example/"},
      {"http://host:99999", false, "https://api.nimbo.example/"},
      {"ftp://files.example.test/", false, "https://api.nimbo.example/"},
      {"http://127.0.0.1:8080/%zz", false, "https://api.nimbo.example/"},
      {"http://127.0.0.1:8080/a#%", false, "https://api.nimbo.example/"},
  };
  for (const Case& tc : cases) {
    // A new client for each row, so that the old URL is known to be the default and no row
    // inherits an accepted URL from the one before.
    auto c = NewClient(nullptr, "");
    tfsdk::Error err = c->SetBaseURL(tc.input);
    EXPECT_EQ(err.ok(), tc.ok) << tc.input << ": " << err.message();
    EXPECT_EQ(c->BaseURL.String(), tc.want) << tc.input;
  }
}

// Whether the key is sent depends on the path text alone. "/v1/plans/list" goes without it, but
// the same path with a query or a trailing slash carries it, so an unexpected spelling fails
// towards sending the key. The names are compared as a list because their order is part of what is
// checked.
TEST(NewRequest, HeadersInOrderAndPublicPaths) {
  struct Case {
    std::string method;
    std::string path;
    bool form;
    bool key;
    std::string url;
  };
  const Case cases[] = {
      {"GET", "/v1/plans/list", false, false, "http://127.0.0.1:9/v1/plans/list"},
      {"GET", "/v1/regions/availability_baremetal", false, false,
       "http://127.0.0.1:9/v1/regions/availability_baremetal"},
      {"GET", "/v1/server/list", false, true, "http://127.0.0.1:9/v1/server/list"},
      {"POST", "/v1/server/create", true, true, "http://127.0.0.1:9/v1/server/create"},
      // Compared exactly as passed: a query or another spelling is not public.
      {"GET", "/v1/plans/list?type=vc2", false, true, "http://127.0.0.1:9/v1/plans/list?type=vc2"},
      {"GET", "/v1/plans/list/", false, true, "http://127.0.0.1:9/v1/plans/list/"},
      {"GET", "/V1/os/list", false, true, "http://127.0.0.1:9/V1/os/list"},
      // Public by path even for a POST.
      {"POST", "/v1/os/list", true, false, "http://127.0.0.1:9/v1/os/list"},
  };
  // The base has a path of its own to show that an absolute request path replaces it:
  // "/v1/server/list" does not end up under "/ignored/base".
  auto c = ClientFor("http://127.0.0.1:9/ignored/base");
  for (const Case& tc : cases) {
    Values form;
    form.Add("SUBID", "1");
    auto req = c->NewRequest(ctx, tc.method, tc.path, tc.form ? &form : nullptr);
    ASSERT_TRUE(req.ok()) << req.error().message();
    EXPECT_EQ(req->method, tc.method);
    EXPECT_EQ(req->url, tc.url);
    EXPECT_EQ(req->has_body, tc.form);
    EXPECT_EQ(req->body, tc.form ? "SUBID=1" : "");
    std::vector<std::string> names;
    for (const auto& h : req->headers.all()) names.push_back(h.name);
    // The expected list is built in sending order: the key when the path is not public, then the
    // two headers every request has, then the content type for a POST.
    std::vector<std::string> want;
    if (tc.key) want.push_back("Api-Key");
    want.insert(want.end(), {"User-Agent", "Accept"});
    if (tc.method == "POST") want.push_back("Content-Type");
    EXPECT_EQ(names, want) << tc.path;
    EXPECT_EQ(req->headers.Get("Accept"), "application/json");
    if (tc.key) {
      EXPECT_EQ(req->headers.Get("Api-Key"), "KEY");
    }
    if (tc.method == "POST") {
      EXPECT_EQ(req->headers.Get("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
}

// Covers how a path is combined with the base. With "/base/x", the relative "v1/rel" replaces the
// last segment and gives "/base/v1/rel", while "../a" climbs out of "/base/" and gives "/a". A
// reference starting with two slashes replaces the host as well. The base's fragment is not
// carried over, even for an empty path.
TEST(NewRequest, ResolvesReferencesAgainstTheBase) {
  struct Case {
    std::string path;
    std::string url;  // empty: the path does not parse
  };
  const Case cases[] = {
      // A path replaces the base's path and query entirely.
      {"/v1/plans/list", "http://127.0.0.1:9/v1/plans/list"},
      {"/v1/x?type=vc2", "http://127.0.0.1:9/v1/x?type=vc2"},
      {"/v1/../x", "http://127.0.0.1:9/x"},
      {"v1/rel", "http://127.0.0.1:9/base/v1/rel"},
      {"../a", "http://127.0.0.1:9/a"},
      {"?y=2", "http://127.0.0.1:9/base/x?y=2"},
      {"//other.test/x", "http://other.test/x"},
      // No path and no query: the base's own are kept.
      {"", "http://127.0.0.1:9/base/x?q=1"},
      {"#s", "http://127.0.0.1:9/base/x?q=1#s"},
      // The query is not checked for escapes; readers skip bad pairs.
      {"/v1/x?a=%zz", "http://127.0.0.1:9/v1/x?a=%zz"},
      {"/v1/a%2Fb", "http://127.0.0.1:9/v1/a%2Fb"},
      // Not URL references.
      {"/%zz", ""},
      {"/v1/%", ""},
      {"/v1/%2", ""},
      {"/v1/x#%zz", ""},
      {"//h%zz/x", ""},
      {":foo", ""},
      {"1a:b/c", ""},
      {"/v1/a\x01", ""},
  };
  auto c = ClientFor("http://127.0.0.1:9/base/x?q=1#f");
  for (const Case& tc : cases) {
    auto req = c->NewRequest(ctx, "GET", tc.path);
    // An empty expected URL marks a row that must be refused. ":foo" has no scheme name before the
    // colon, and "1a:b/c" has one that starts with a digit, so neither is a valid reference.
    if (tc.url.empty()) {
      EXPECT_FALSE(req.ok()) << tc.path << " -> " << req->url;
      continue;
    }
    ASSERT_TRUE(req.ok()) << tc.path << ": " << req.error().message();
    EXPECT_EQ(req->url, tc.url) << tc.path;
  }
}

// Plain paths are resolved without the URL parser: the result is the one
// the parser gives, whatever the base looks like.
TEST(NewRequest, PlainPathsResolveAsTheParserDoes) {
  const std::string bases[] = {
      "http://127.0.0.1:9",
      "https://user:pw@api.nimbo.example:8443/base/x?q=1#f",
      "http://[::1]:9/v1/",
      "HTTP://API.Nimbo.Example/",
  };
  const std::string paths[] = {"/v1/plans/list", "/", "/v1/regions/availability_vc2",
                               "/V1/A-b_c/"};
  for (const std::string& base : bases) {
    for (const std::string& path : paths) {
      // The expected value comes from libcurl itself rather than from a written table. Setting a
      // relative URL on a handle that already holds one resolves it against that one, so the two
      // calls below do the work of base and path.
      CURLU* h = curl_url();
      ASSERT_EQ(curl_url_set(h, CURLUPART_URL, base.c_str(), 0), CURLUE_OK);
      ASSERT_EQ(curl_url_set(h, CURLUPART_URL, path.c_str(), 0), CURLUE_OK);
      char* want = nullptr;
      // The text is allocated by libcurl and must be released with curl_free, which may happen
      // only after the comparison has used it.
      ASSERT_EQ(curl_url_get(h, CURLUPART_URL, &want, 0), CURLUE_OK);
      auto req = ClientFor(base)->NewRequest(ctx, "GET", path);
      ASSERT_TRUE(req.ok()) << base << " " << path;
      EXPECT_EQ(req->url, want) << base << " " << path;
      curl_free(want);
      curl_url_cleanup(h);
    }
  }
}

// These are refused while the request is built, so nothing is sent: a control character in the
// path, a method with a space in it, which would split the request line, and an empty method.
TEST(NewRequest, Failures) {
  auto c = ClientFor("http://127.0.0.1:9");
  EXPECT_FALSE(c->NewRequest(ctx, "GET", "/v1/a\x01").ok());
  EXPECT_FALSE(c->NewRequest(ctx, "GE T", "/v1/server/list").ok());
  EXPECT_FALSE(c->NewRequest(ctx, "", "/v1/server/list").ok());

  // A key that would end the header line early is refused, and not quoted.
  c->APIKey.key = "abc\r\nX-Injected: 1";
  auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error().message().find("abc"), std::string::npos);
}

// Names are sorted but values are not: the two "acls[]" entries stay in the order added,
// "manage_users" before "billing". A space becomes "+", and other bytes outside letters, digits
// and "-_.~" become upper-case escapes, one per byte, so the two-byte "ü" gives %C3%BC. An empty
// value keeps its "=".
TEST(Values, EncodingSortsAndEscapes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;  // in the order added
    std::string want;
  };
  const Case cases[] = {
      {{{"label", "a b&c"}, {"DCID", "1"}, {"OSID", "127"}}, "DCID=1&OSID=127&label=a+b%26c"},
      {{{"acls[]", "manage_users"}, {"acls[]", "billing"}, {"USERID", "u1"}},
       "USERID=u1&acls%5B%5D=manage_users&acls%5B%5D=billing"},
      {{{"k", "-_.~AZaz09"}}, "k=-_.~AZaz09"},
      {{{"k", "=+/?#%"}}, "k=%3D%2B%2F%3F%23%25"},
      {{{"k", "\xc3\xbc\n"}}, "k=%C3%BC%0A"},
      {{{"k", ""}}, "k="},
      // Byte order: upper case before lower case, "_" between them.
      {{{"b", "1"}, {"_", "2"}, {"B", "3"}, {"a", "4"}}, "B=3&_=2&a=4&b=1"},
      // Bytes compare unsigned: a non-ASCII name sorts after every ASCII one.
      {{{"\xc3\xa9", "1"}, {"z", "2"}, {"~", "3"}}, "z=2&~=3&%C3%A9=1"},
      {{}, ""},
  };
  for (const Case& tc : cases) {
    Values v;
    for (const auto& [name, value] : tc.fields) v.Add(name, value);
    EXPECT_EQ(v.Encode(), tc.want);
  }
}

// Repeats the header and encoding rules on what the server received, since the transport could
// still add, drop or rewrite something after the request was built.
TEST(Pipeline, WhatGoesOnTheWire) {
  RecordingServer server;
  auto c = ClientFor(server.url(), "KEY");
  // Set before NewRequest, because the header is written into the request when it is built.
  c->SetUserAgent("Terraform/0.12.0");

  Values form;
  form.Add("label", "a b&c");
  form.Add("DCID", "1");
  form.Add("OSID", "127");
  auto post = c->NewRequest(ctx, "POST", "/v1/server/create", &form);
  ASSERT_TRUE(post.ok());
  ASSERT_TRUE(c->DoWithContext(ctx, *post).ok());
  testing::Received r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/server/create");
  EXPECT_EQ(r.body, "DCID=1&OSID=127&label=a+b%26c");
  // Header() returns a null pointer for an absent header, so each lookup is asserted before it is
  // dereferenced.
  ASSERT_NE(r.Header("Api-Key"), nullptr);
  EXPECT_EQ(*r.Header("Api-Key"), "KEY");
  ASSERT_NE(r.Header("User-Agent"), nullptr);
  EXPECT_EQ(*r.Header("User-Agent"), "Terraform/0.12.0");
  ASSERT_NE(r.Header("Accept"), nullptr);
  EXPECT_EQ(*r.Header("Accept"), "application/json");
  ASSERT_NE(r.Header("Content-Type"), nullptr);
  EXPECT_EQ(*r.Header("Content-Type"), "application/x-www-form-urlencoded");

  struct Case {
    std::string path;
    Values query;
    bool key;
    std::string want_query;
  };
  Values dcid;
  dcid.Add("DCID", "1");
  // Added in the opposite of the sorted order, so the expected "DCID=1&type=vc2" shows that the
  // query is sorted too.
  Values two;
  two.Add("type", "vc2");
  two.Add("DCID", "1");
  // Escapes with the hexadecimal letters A-F, which must stay upper case.
  Values escapes;
  escapes.Add("label", "a b&c/\xc3\xa9*:");
  const Case cases[] = {
      {"/v1/plans/list", {}, false, ""},
      {"/v1/server/list", {}, true, ""},
      {"/v1/regions/availability", dcid, false, "DCID=1"},
      {"/v1/regions/availability", two, false, "DCID=1&type=vc2"},
      {"/v1/server/list", dcid, true, "DCID=1"},
      {"/v1/server/list", escapes, true, "label=a+b%26c%2F%C3%A9%2A%3A"},
      {"/v1/server/list?type=%2Ax", escapes, true, "label=a+b%26c%2F%C3%A9%2A%3A&type=%2Ax"},
  };
  // The client is shared with the POST above. The checks for no body and no Content-Type show that
  // a GET picks up neither from the earlier request.
  for (const Case& tc : cases) {
    auto get = c->NewRequest(ctx, "GET", tc.path);
    ASSERT_TRUE(get.ok());
    // A query already in the path is merged with the new values and sorted as one: "type=%2Ax"
    // plus a label gives the label first, then "type=%2Ax". Empty values add nothing.
    ASSERT_TRUE(AddQuery(*get, tc.query).ok());
    ASSERT_TRUE(c->DoWithContext(ctx, *get).ok());
    r = server.last();
    EXPECT_EQ(r.method, "GET");
    // Without a "?" find() returns npos, and substr then yields the whole path.
    EXPECT_EQ(r.path, tc.path.substr(0, tc.path.find('?')));
    EXPECT_EQ(r.query, tc.want_query);
    // Header names do not depend on case, so a check that a header is absent has to look for every
    // spelling.
    EXPECT_EQ(r.HasHeaderAnyCase("Api-Key"), tc.key) << tc.path;
    EXPECT_FALSE(r.HasHeaderAnyCase("Content-Type")) << tc.path;
    EXPECT_EQ(r.body, "");
  }
}

// Needs the raw server because the exact header lines matter. An empty key must still send its
// header: libcurl leaves out a custom header written as a name and colon with no value, so the
// line arrives only if the transport handles that case. The canned reply announces that the
// connection closes, which is what the server does after each one.
TEST(Pipeline, RawHeaderLinesAndEmptyKey) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", false);
  struct Case {
    std::string key;
    std::string want_line;
  };
  // The second row stops at the colon, so it does not fix what may follow it when the key is
  // empty.
  const Case cases[] = {{"KEY", "\r\nApi-Key: KEY\r\n"}, {"", "\r\nApi-Key:"}};
  for (const Case& tc : cases) {
    auto c = ClientFor(server.url(), tc.key);
    auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
    ASSERT_TRUE(req.ok());
    EXPECT_TRUE(req->headers.Has("Api-Key"));
    ASSERT_TRUE(c->DoWithContext(ctx, *req).ok());
    const std::string head = server.head();
    EXPECT_NE(head.find(tc.want_line), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: nimbokit/0.1.5\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  }
}

// The new and old pairs are encoded together, which puts DCID before type although type was there
// first.
TEST(AddQuery, KeepsAQueryThePathAlreadyHad) {
  auto c = ClientFor("http://127.0.0.1:9");
  auto req = c->NewRequest(ctx, "GET", "/v1/x?type=vc2");
  ASSERT_TRUE(req.ok());
  Values q;
  q.Add("DCID", "1");
  ASSERT_TRUE(AddQuery(*req, q).ok());
  EXPECT_EQ(req->url, "http://127.0.0.1:9/v1/x?DCID=1&type=vc2");

  // A fragment of the path stays after the query; the escapes stay as encoded.
  req = c->NewRequest(ctx, "GET", "/v1/x#frag");
  ASSERT_TRUE(req.ok());
  Values slash;
  slash.Add("SUBID", "a/b");
  // The query has to go in before the fragment, since anything behind "#" belongs to the fragment
  // and is not sent. The slash in the value stays as %2F.
  ASSERT_TRUE(AddQuery(*req, slash).ok());
  EXPECT_EQ(req->url, "http://127.0.0.1:9/v1/x?SUBID=a%2Fb#frag");
}

// Other 2xx statuses count as failures too. The 204 row gives an error whose message is empty, so
// callers must decide by ok() and not by whether there is a message.
TEST(Pipeline, OnlyStatus200Succeeds) {
  struct Case {
    int status;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {200, "{}", true},
      {400, "Invalid server", false},
      {400, "  Invalid API key\n", false},
      {201, "created", false},
      {204, "", false},
      {404, "not found", false},
      {500, "Internal error {\"a\":1}", false},
  };
  RecordingServer server;
  auto c = ClientFor(server.url());
  for (const Case& tc : cases) {
    server.SetReply({tc.status, tc.body});
    auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
    ASSERT_TRUE(req.ok());
    // Passing a record makes the 200 row go through decoding, while the failing rows show that an
    // error body is never treated as JSON, even when part of it looks like it.
    Empty record;
    tfsdk::Error err = c->DoWithContext(ctx, *req, &record);
    EXPECT_EQ(err.ok(), tc.ok) << tc.status;
    // The message is the body, unchanged and untrimmed.
    if (!tc.ok) {
      EXPECT_EQ(err.message(), tc.body) << tc.status;
    }
  }
}

// A huge error page is cut: its beginning stays (on a character boundary),
// with how much was left out.
TEST(Pipeline, VeryLongErrorBodiesAreCut) {
  RecordingServer server;
  auto c = ClientFor(server.url());
  auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
  ASSERT_TRUE(req.ok());
  const std::string exact(kMaxErrorBodyBytes, 'x');
  // A body of exactly the limit comes back whole, so the limit itself is still allowed.
  server.SetReply({500, exact});
  EXPECT_EQ(c->DoWithContext(ctx, *req).message(), exact);

  // "Invalid server" first, then "é" (two bytes) across the cut.
  std::string page = "Invalid server" + std::string(kMaxErrorBodyBytes - 15, '.') + "\xc3\xa9";
  page += std::string(5 << 20, '#');
  server.SetReply({500, page});
  const std::string message = c->DoWithContext(ctx, *req).message();
  // One byte less than the limit, because half a character may not be kept. The part left out is
  // the two bytes of the character plus 5242880 filler bytes, 5242882 in all.
  const size_t kept = kMaxErrorBodyBytes - 1;
  EXPECT_EQ(message, page.substr(0, kept) + "... (" + std::to_string(page.size() - kept) +
                         " more bytes of " + std::to_string(page.size()) + " left out)");
  // rfind with position 0 can match only at the start, so this tests that the message begins with
  // the useful text.
  EXPECT_EQ(message.rfind("Invalid server", 0), 0u);
}

// Only the exact two bytes "[]" skip decoding; with a space between them the text is decoded and
// refused as an array. "null" decodes to an empty list. Text after a complete value, as in "{}
// {}", is an error rather than being ignored.
TEST(Pipeline, ReplyDecoding) {
  struct Case {
    std::string body;
    bool ok;
    size_t entries;
  };
  const Case cases[] = {
      {"[]", true, 0},    // the service's empty collection: not decoded
      {"[ ]", false, 0},  // not exactly "[]": decoded, and an array is no keyed list
      {"{}", true, 0},
      {R"({"5":{"BACKUPID":"5"},"3":{"BACKUPID":"3"}})", true, 2},
      {"null", true, 0},
      {"<html>502</html>", false, 0},
      {R"({"5":{"BACKUPID":)", false, 0},     // truncated
      {R"({"5":{"BACKUPID":5}})", false, 0},  // wrong kind
      {"", false, 0},
      {"{} {}", false, 0},
  };
  RecordingServer server;
  auto c = ClientFor(server.url());
  for (const Case& tc : cases) {
    server.SetReply({200, tc.body});
    auto req = c->NewRequest(ctx, "GET", "/v1/backup/list");
    ASSERT_TRUE(req.ok());
    // Declared inside the loop so that each row counts only its own entries.
    json::Keyed<Backup> backups;
    tfsdk::Error err = c->DoWithContext(ctx, *req, &backups);
    EXPECT_EQ(err.ok(), tc.ok) << tc.body << ": " << err.message();
    if (!tc.ok) {
      EXPECT_FALSE(err.message().empty()) << tc.body;
    }
    if (tc.ok) {
      EXPECT_EQ(backups.entries.size(), tc.entries) << tc.body;
    }
  }
  // The keyed list keeps the reply's order.
  server.SetReply({200, R"({"5":{"BACKUPID":"5"},"3":{"BACKUPID":"3"},"9":{"BACKUPID":"9"}})"});
  auto list = c->Backup->List(ctx);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].BackupID, "5");
  EXPECT_EQ((*list)[1].BackupID, "3");
  EXPECT_EQ((*list)[2].BackupID, "9");
}

// The hook must run for a failed status and also when no connection was made. In the second case
// its response pointer is null, which is recorded as -1.
TEST(Pipeline, CompletionHookSeesEveryExchange) {
  RecordingServer server;
  auto c = ClientFor(server.url());
  std::vector<std::pair<std::string, int>> seen;  // url, status (-1: no response)
  // Only copies of the URL and status are stored, so nothing depends on the request or response
  // objects staying alive after the hook returns.
  c->OnRequestCompleted([&](const tfsdk::http::Request& req, const tfsdk::http::Response* res) {
    seen.emplace_back(req.url, res ? res->status : -1);
  });

  server.SetReply({500, "boom"});
  auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(c->DoWithContext(ctx, *req).message(), "boom");

  // Changing the base affects requests built from now on, so the request for the closed port is
  // created after this line.
  ASSERT_TRUE(c->SetBaseURL("http://127.0.0.1:" + std::to_string(UnusedPort())).ok());
  auto refused = c->NewRequest(ctx, "GET", "/v1/server/list");
  ASSERT_TRUE(refused.ok());
  tfsdk::Error err = c->DoWithContext(ctx, *refused);
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(err.message().empty());

  // The size is asserted first because the next lines index the list. It also shows that the hook
  // ran once for each exchange, in the order of the calls.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(server.url() + "/v1/server/list", 500));
  EXPECT_EQ(seen[1].first, refused->url);
  EXPECT_EQ(seen[1].second, -1);
}

// None of these may look like a success or give an empty message. The truncated row is the subtle
// one: its status is 200, but it promises 100 body bytes and delivers 5, so the status alone
// cannot decide.
TEST(Pipeline, TransportFailuresAreClearErrors) {
  struct Case {
    std::string name;
    std::string reply;
    bool reset;
  };
  const Case cases[] = {
      {"closed without a reply", "", false},
      {"reset", "", true},
      {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", false},
      {"garbage status line", "NOT HTTP AT ALL\r\n\r\n", false},
  };
  for (const Case& tc : cases) {
    // A server for each row, because the reply and the way of closing are fixed when it is
    // constructed.
    RawServer server(tc.reply, tc.reset);
    auto c = ClientFor(server.url());
    auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
    ASSERT_TRUE(req.ok());
    Empty record;
    tfsdk::Error err = c->DoWithContext(ctx, *req, &record);
    EXPECT_FALSE(err.ok()) << tc.name;
    EXPECT_FALSE(err.message().empty()) << tc.name;
  }
}

// The pause is slept by the calling thread before it sends: a call made at
// time t reaches the server no sooner than t + RateLimit, and two concurrent
// calls are not queued behind one another. Bounds are generous on purpose:
// this checks the behaviour, not speed.
TEST(Pipeline, PauseComesFirstAndIsPerCall) {
  RecordingServer server;
  auto c = ClientFor(server.url());
  const milliseconds pause(300);
  c->SetRateLimit(pause);

  auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
  ASSERT_TRUE(req.ok());
  // Read before the call, so the pause must lie wholly between this reading and the arrival. A
  // slow machine only makes the difference larger and cannot fail the lower bound.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->DoWithContext(ctx, *req).ok());
  EXPECT_GE(server.last().at - start, pause);

  // One thread's calls are spaced: the next request leaves a pause after
  // the previous call returned.
  auto returned = std::chrono::steady_clock::now();
  // Sends the same request object again, so building it once is enough for repeated calls. The
  // reading above is taken after the first call returned, which makes the second pause measurable
  // on its own.
  ASSERT_TRUE(c->DoWithContext(ctx, *req).ok());
  EXPECT_GE(server.last().at - returned, pause);

  // The two sequential requests are already recorded, so this count is also the index of the first
  // concurrent one.
  const size_t before = server.received().size();
  start = std::chrono::steady_clock::now();
  auto call = [&] { return c->DoWithContext(ctx, *req).ok(); };
  // The async policy is required: with the default one, the library may defer both calls until
  // get() and run them one after the other, which would put a full pause between them.
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  auto all = server.received();
  ASSERT_EQ(all.size(), before + 2);
  for (size_t i = before; i < all.size(); ++i) EXPECT_GE(all[i].at - start, pause);
  // Pauses slept one after the other would put a whole pause between the two
  // requests; slept side by side, they leave together.
  auto gap = all[before + 1].at - all[before].at;
  // The arrival times of two concurrent requests need not follow the order of the records, so the
  // distance is made positive before it is compared.
  if (gap < gap.zero()) gap = -gap;
  EXPECT_LT(gap, pause);
}

// The limit of 450 ms is also below the default pause of 600 ms, so the test would fail if setting
// zero or a negative value were ignored and the default stayed in force.
TEST(Pipeline, ZeroOrNegativePauseMeansNone) {
  RecordingServer server;
  auto c = ClientFor(server.url());
  for (auto pause : {milliseconds(0), milliseconds(-500)}) {
    c->SetRateLimit(pause);
    auto req = c->NewRequest(ctx, "GET", "/v1/server/list");
    ASSERT_TRUE(req.ok());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c->DoWithContext(ctx, *req).ok());
    // Far below the half-second a negative pause would sleep if it counted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(450));
  }
}

// A stop ends the pause at once and nothing is sent: a request the service
// never saw cannot have been carried out.
TEST(Pipeline, StopEndsThePauseAndSendsNothing) {
  RecordingServer server;
  auto c = ClientFor(server.url());
  c->SetRateLimit(std::chrono::hours(1));
  std::stop_source stop;
  // The context carries the token of the stop source, so request_stop() below reaches the call
  // through it.
  const Context stoppable(stop.get_token());
  // The query is there to check the message: the expected text names the method and path but
  // leaves out "x=secret".
  auto req = c->NewRequest(stoppable, "POST", "/v1/server/create?x=secret");
  ASSERT_TRUE(req.ok());
  auto call = std::async(std::launch::async, [&] { return c->DoWithContext(stoppable, *req); });
  // Gives the other thread time to enter its pause, so that the stop interrupts a sleep already
  // under way.
  std::this_thread::sleep_for(milliseconds(50));
  stop.request_stop();
  EXPECT_EQ(call.get().message(),
            "interrupted: the request POST /v1/server/create was stopped because the host asked "
            "the provider to stop");
  // Once stopped, later calls fail at once too.
  EXPECT_FALSE(c->DoWithContext(stoppable, *req).ok());
  // Checked after both calls, so it covers the interrupted one and the one made when the stop was
  // already requested.
  EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace nimbokit
