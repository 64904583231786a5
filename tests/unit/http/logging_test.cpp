/*
 * Tests the transport made by NewLoggingHttpTransport, which wraps another transport and writes
 * requests and responses to the log as text, depending on TF_LOG. A test sets TF_LOG through a
 * scoped guard, diverts log lines into memory, and wraps a fake transport that records what it
 * receives and hands back a canned result. The captured lines are then compared with expected
 * renderings, while the recorded request and returned reply show that masking and indenting affect
 * only the log. The environment variable and the log sink are state shared by the whole process,
 * so both guards must exist before RoundTrip runs, and these tests must not run concurrently in
 * one process.
 */
#include "tfsdk/http/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "tfsdk/log.h"

namespace tfsdk::http {
namespace {

const std::string kRequestHead = "---[ REQUEST ]---------------------------------------\n";
const std::string kResponseHead = "---[ RESPONSE ]--------------------------------------\n";
// Begins with a newline because bodies are logged without one of their own; the rule then lands on
// its own line.
const std::string kFoot = "\n-----------------------------------------------------\n";
const std::string kKey = "S3CR3T-K3Y-0123456789";

// Answers every request with a canned response (or error) and keeps what it
// was given.
class FakeTransport : public Transport {
 public:
  explicit FakeTransport(Result<Response> reply) : reply_(std::move(reply)) {}
  // Records a copy of the request before replying, so even a call that returns an error leaves an
  // entry in seen. The reply is copied out, so repeated calls get the same result.
  Result<Response> RoundTrip(const Request& request) override {
    seen.push_back(request);
    return reply_;
  }
  std::vector<Request> seen;

 private:
  Result<Response> reply_;
};

// Collects log lines for as long as it lives. The installed sink holds a pointer to this object,
// so the object must stay at one address and the old sink must be back before its members die; the
// destructor body does that, since it runs ahead of member destruction.
class CapturedLog {
 public:
  CapturedLog() {
    previous_ = SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      // Makes an owned string, because the view need not outlive the call.
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { SetLogSink(previous_); }
  // Returns a copy taken under the lock, so the caller can index it while logging continues.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  LogSink previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sets TF_LOG for one scope, with nullopt meaning unset, which is a different state from an empty
// string. The destructor restores the same distinction.
class ScopedTfLog {
 public:
  explicit ScopedTfLog(std::optional<std::string> value) {
    // The old value has to be copied before setenv or unsetenv runs, as either may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv("TF_LOG")) old_ = old;
    if (value) {
      ::setenv("TF_LOG", value->c_str(), 1);
    } else {
      ::unsetenv("TF_LOG");
    }
  }
  ~ScopedTfLog() {
    if (old_) {
      ::setenv("TF_LOG", old_->c_str(), 1);
    } else {
      ::unsetenv("TF_LOG");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Header names are in mixed spellings on purpose of the expected text: "API-key" must be logged as
// "Api-Key" and "content-type" as "Content-Type".
Request CreateRequest() {
  Request r;
  r.method = "POST";
  r.url = "https://api.example.test/v1/server/create";
  r.headers.Add("API-key", kKey);
  r.headers.Add("User-Agent", "Terraform/0.12.0");
  r.headers.Add("Accept", "application/json");
  r.headers.Add("content-type", "application/x-www-form-urlencoded");
  // Set together with body; the GET test leaves it alone and expects no Content-Length line.
  r.has_body = true;
  r.body = "DCID=1&OSID=2";
  return r;
}

Response JsonResponse(std::string body) {
  Response r;
  r.status = 200;
  r.status_text = "200 OK";
  r.headers.Add("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// Built from the constants above, which must stay defined earlier in the file, since globals in
// one file are initialised in order of definition. The Content-Length of 13 is the length of
// "DCID=1&OSID=2", so changing the body in CreateRequest means changing both here.
const std::string kRequestLog = "[DEBUG] Example API Request Details:\n" + kRequestHead +
                                "POST /v1/server/create HTTP/1.1\r\n"
                                "Host: api.example.test\r\n"
                                "Api-Key: ****\r\n"
                                "User-Agent: Terraform/0.12.0\r\n"
                                "Accept: application/json\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 13\r\n"
                                "\r\n"
                                "DCID=1&OSID=2" +
                                kFoot;

// Key order, number literals and escapes stay as the service wrote them.
const std::string kReplyBody = R"({"SUBID":"576965","list":[1.50,{}],"a":[],"s":"x\u00e9\/"})";
const std::string kResponseLog = "[DEBUG] Example API Response Details:\n" + kResponseHead +
                                 "HTTP/1.1 200 OK\r\n"
                                 "Content-Type: application/json\r\n"
                                 "\r\n"
                                 "{\n"
                                 " \"SUBID\": \"576965\",\n"
                                 " \"list\": [\n"
                                 "  1.50,\n"
                                 "  {}\n"
                                 " ],\n"
                                 " \"a\": [],\n"
                                 " \"s\": \"x\\u00e9\\/\"\n"
                                 "}" +
                                 kFoot;

// The argument must already carry its quotes and escapes, as in "\"verbose\"".
std::string Warning(const std::string& quoted) {
  return "[WARN] Invalid log level: " + quoted +
         ". Defaulting to level: TRACE. Valid levels are: [TRACE DEBUG INFO WARN ERROR]\n";
}

TEST(LoggingHttpTransport, LevelDecidesWhatIsLogged) {
  struct Case {
    std::optional<std::string> tf_log;
    std::vector<std::string> want;
  };
  // Matching ignores case but not spaces: "Trace" is valid, " debug" is not. Empty and unset both
  // log nothing and give no warning, whereas an unknown level warns and then logs as TRACE does.
  // The last case expects quotes, backslashes, tabs and control bytes to be escaped in the
  // warning.
  const std::vector<Case> cases = {
      {"debug", {kRequestLog, kResponseLog}},
      {"DEBUG", {kRequestLog, kResponseLog}},
      {"Trace", {kRequestLog, kResponseLog}},
      {"info", {}},
      {"WARN", {}},
      {"error", {}},
      {"", {}},
      {std::nullopt, {}},
      // The level is checked before the request and again after the response.
      {"verbose", {Warning("\"verbose\""), kRequestLog, Warning("\"verbose\""), kResponseLog}},
      {" debug", {Warning("\" debug\""), kRequestLog, Warning("\" debug\""), kResponseLog}},
      {"a\"b\\c\td\x01",
       {Warning(R"("a\"b\\c\td\x01")"), kRequestLog, Warning(R"("a\"b\\c\td\x01")"), kResponseLog}},
  };
  for (const Case& c : cases) {
    ScopedTfLog env(c.tf_log);
    CapturedLog log;
    auto fake = std::make_shared<FakeTransport>(JsonResponse(kReplyBody));
    Result<Response> r = NewLoggingHttpTransport("Example", fake)->RoundTrip(CreateRequest());
    std::string label = c.tf_log.value_or("<unset>");
    ASSERT_TRUE(r.ok()) << label;
    // Compares the whole list, so a missing, extra or reordered line fails too.
    EXPECT_EQ(log.lines(), c.want) << label;
    // The request goes on unchanged and the caller gets the body as it came.
    ASSERT_EQ(fake->seen.size(), 1u) << label;
    EXPECT_EQ(fake->seen[0].headers.Get("API-key"), kKey) << label;
    EXPECT_EQ(fake->seen[0].body, "DCID=1&OSID=2") << label;
    EXPECT_EQ(r->body, kReplyBody) << label;
  }
}

// The rendered body part of the response log for a reply body.
std::string LoggedBody(const std::string& body) {
  // The guards are local to this call, so each body is rendered with a fresh capture.
  ScopedTfLog env("DEBUG");
  CapturedLog log;
  Response reply;
  reply.status = 200;
  reply.status_text = "200 OK";
  reply.body = body;
  auto transport = NewLoggingHttpTransport("Example", std::make_shared<FakeTransport>(reply));
  Request request;
  request.url = "http://127.0.0.1:8080/v1/account/info";
  // EXPECT is needed here because the ASSERT macros work only in functions returning void.
  EXPECT_TRUE(transport->RoundTrip(request).ok());
  std::vector<std::string> lines = log.lines();
  // Problems come back as text in angle brackets, which fails the caller's comparison with a
  // readable message and avoids indexing a line that isn't there.
  if (lines.size() != 2) return "<" + std::to_string(lines.size()) + " log lines>";
  // The reply has no headers, so the blank line directly follows the status line. It also means
  // the indenting checked here happens without a Content-Type.
  std::string head =
      "[DEBUG] Example API Response Details:\n" + kResponseHead + "HTTP/1.1 200 OK\r\n\r\n";
  const std::string& got = lines[1];
  if (!got.starts_with(head) || !got.ends_with(kFoot)) return "<bad framing: " + got + ">";
  // Cuts out what lies between head and foot. For an empty body their sizes add up to the whole
  // line, leaving an empty string.
  return got.substr(head.size(), got.size() - head.size() - kFoot.size());
}

TEST(LoggingHttpTransport, JsonLinesAreIndented) {
  struct Case {
    std::string body, want;
  };
  // Each line of a body is treated on its own: in "[1]\nplain\n{\"k\":true}" the two JSON lines
  // are indented and "plain" passes through. Incomplete JSON such as {"a": is left as it is.
  // Spaces before a value are dropped but those after it are kept, duplicate keys both survive,
  // and brackets or commas inside strings cause no line breaks.
  const std::vector<Case> cases = {
      {"[]", "[]"},
      {"{}", "{}"},
      {R"("x")", R"("x")"},
      {"5", "5"},
      {"null", "null"},
      {R"({"a":{"b":[1,2]}})", "{\n \"a\": {\n  \"b\": [\n   1,\n   2\n  ]\n }\n}"},
      {R"(  [ "a, b" , "{c}" ]  )", "[\n \"a, b\",\n \"{c}\"\n]  "},
      {R"({"a":1,"a":2})", "{\n \"a\": 1,\n \"a\": 2\n}"},
      {"Invalid server", "Invalid server"},
      {"{\"a\":", "{\"a\":"},
      {"[1]\nplain\n{\"k\":true}", "[\n 1\n]\nplain\n{\n \"k\": true\n}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggedBody(c.body), c.want) << c.body;
}

TEST(LoggingHttpTransport, ApiKeyNeverReachesTheLog) {
  ScopedTfLog env("debug");
  CapturedLog log;
  Request request = CreateRequest();
  request.headers.Del("API-key");
  request.headers.Add("api-KEY", kKey);  // any spelling of the name
  // Puts the key in the query, the request body and the reply as well, so masking the header alone
  // would not pass.
  request.url = "https://api.example.test/v1/x?echo=" + kKey;
  request.body = "key=" + kKey;
  Response reply = JsonResponse("{\"error\":\"Invalid API key: " + kKey + "\"}");
  auto transport = NewLoggingHttpTransport("Example", std::make_shared<FakeTransport>(reply));
  Result<Response> r = transport->RoundTrip(request);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // The failure message leaves out the line itself, so the key is not printed in test output.
    EXPECT_EQ(line.find(kKey), std::string::npos) << "key logged";
  }
  EXPECT_NE(lines[0].find("\r\nApi-Key: ****\r\n"), std::string::npos);
  EXPECT_NE(lines[0].find("POST /v1/x?echo=**** HTTP/1.1\r\n"), std::string::npos);
  EXPECT_EQ(r->body, reply.body);  // the caller still gets the real reply
}

TEST(LoggingHttpTransport, SecretFieldsNeverReachTheLog) {
  ScopedTfLog env("debug");
  CapturedLog log;
  Request request = CreateRequest();
  // The %26 is an encoded ampersand inside the password, so the masked value must run on to the
  // real & before name, taking the final 2 with it.
  request.body = "email=a%40b.test&password=hunter%262&name=x";
  // Covers a secret containing an escaped quote, where masking must not stop early, and one nested
  // inside an array. The label field has "password" as its value and must stay readable.
  Response reply = JsonResponse(
      R"({"1":{"SUBID":"1","default_password":"pa\"ss","label":"password"},"n":[{"password":"q9"}]})");
  LoggingOptions options{.secret_fields = {"password", "default_password"}};
  auto transport =
      NewLoggingHttpTransport("Example", std::make_shared<FakeTransport>(reply), options);
  Result<Response> r = transport->RoundTrip(request);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("password=****&name=x"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("hunter"), std::string::npos);
  EXPECT_NE(lines[1].find("\"default_password\": \"****\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"password\": \"****\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"label\": \"password\""), std::string::npos);  // names are not values
  EXPECT_EQ(r->body, reply.body);
}

// An error from the inner transport reaches the caller with its message intact, and the request
// line, logged before sending, is the only one.
TEST(LoggingHttpTransport, TransportFailureEndsWithoutResponseLog) {
  ScopedTfLog env("debug");
  CapturedLog log;
  auto fake = std::make_shared<FakeTransport>(Error::New("connection refused"));
  Result<Response> r = NewLoggingHttpTransport("Example", fake)->RoundTrip(CreateRequest());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "connection refused");
  EXPECT_EQ(log.lines(), std::vector<std::string>{kRequestLog});
}

// A URL that can't be rendered costs only the request's log entry: an [ERROR] line takes its
// place, the request is still sent, and the response is logged as usual.
TEST(LoggingHttpTransport, UnrenderableRequestIsReportedAndStillSent) {
  ScopedTfLog env("debug");
  CapturedLog log;
  auto fake = std::make_shared<FakeTransport>(JsonResponse("[]"));
  Request request;
  request.url = "not a url";
  Result<Response> r = NewLoggingHttpTransport("Example", fake)->RoundTrip(request);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fake->seen.size(), 1u);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[ERROR] Example API Request error: ")) << lines[0];
  EXPECT_NE(lines[0].find("not a url"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[DEBUG] Example API Response Details:\n")) << lines[1];
}

TEST(LoggingHttpTransport, GetRenderingHasNoBodyAndKeepsQueryAndPort) {
  ScopedTfLog env("TRACE");
  CapturedLog log;
  // The method is left at its default, which is expected to appear as GET.
  Request request;
  request.url = "http://127.0.0.1:8080/v1/regions/availability?DCID=1";
  request.headers.Add("accept", "application/json");
  auto fake = std::make_shared<FakeTransport>(JsonResponse("[]"));
  ASSERT_TRUE(NewLoggingHttpTransport("Example", fake)->RoundTrip(request).ok());
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The port belongs in Host and the query in the request line. With no body, the blank line after
  // the headers is followed directly by the foot.
  EXPECT_EQ(lines[0], "[DEBUG] Example API Request Details:\n" + kRequestHead +
                          "GET /v1/regions/availability?DCID=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:8080\r\n"
                          "Accept: application/json\r\n"
                          "\r\n" +
                          kFoot);
}

}  // namespace
}  // namespace tfsdk::http
