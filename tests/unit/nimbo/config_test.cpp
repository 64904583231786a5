/*
 * Checks how provider settings become an API client. One table feeds URLs straight to CheckAPIURL;
 * the other tests build a client through Config, which also takes its base URL from NIMBO_API_URL,
 * so each holds that variable in an EnvGuard first. The last test sends a real request to a local
 * HTTP server and compares the headers that arrive.
 */
#include "nimbo/config.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <limits>
#include <thread>

#include "nimbokit/context.h"

namespace nimbo {
namespace {

// Overrides a variable, or unsets it for a null value, until the guard goes out of scope. The
// environment belongs to the whole process, so without the restore one test's override would reach
// the next.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // Copied before setenv runs, which may invalidate the buffer getenv returned. An unset
    // variable leaves old_ without a value, which the destructor tells apart from an empty string.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CheckAPIURL, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.example.net", true}, {"http://127.0.0.1:8080", true},
      {"http://127.5.6.7", true},        {"http://localhost:1234", true},
      {"http://[::1]:1234", true},       {"http://10.0.0.1:8080", false},
      {"http://api.example.net", false}, {"http://[2001:db8::1]", false},
      {"ftp://127.0.0.1", false},        {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAPIURL(c.url).ok(), c.ok) << c.url;
  }
}

// A signed 64-bit nanosecond count ends near 9.2e18, so 10^13 ms, which is 10^19 ns, has to clamp.
TEST(ConfigClient, RateLimitInMillisecondsWithZeroKeepingTheDefault) {
  EnvGuard url("NIMBO_API_URL", nullptr);
  struct Case {
    int64_t rate_limit;
    std::chrono::nanoseconds want;
  } cases[] = {
      {0, std::chrono::milliseconds(600)},
      {250, std::chrono::milliseconds(250)},
      {1, std::chrono::milliseconds(1)},
      {-5, std::chrono::milliseconds(-5)},
      // Beyond what nanoseconds can hold: the longest pause, never a wrap
      // into a short or negative one.
      {int64_t{10'000'000'000'000}, std::chrono::nanoseconds::max()},
      {std::numeric_limits<int64_t>::max(), std::chrono::nanoseconds::max()},
      {std::numeric_limits<int64_t>::min(), std::chrono::nanoseconds::min()},
  };
  for (const auto& c : cases) {
    auto client = Config{"key", c.rate_limit}.Client();
    ASSERT_TRUE(client.ok());
    EXPECT_EQ((*client)->client->RateLimit, c.want) << c.rate_limit;
  }
}

TEST(ConfigClient, RefusesPlainHttpOverrideToANetworkHost) {
  EnvGuard url("NIMBO_API_URL", "http://192.0.2.10");
  auto client = Config{"key", 0}.Client();
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().message().find("loopback"), std::string::npos);
}

TEST(ConfigClient, SendsTerraformUserAgentToTheOverriddenURL) {
  httplib::Server server;
  // Written by the handler on the server's thread and read only after the join below, which orders
  // the accesses.
  std::string user_agent, api_key;
  server.Get("/v1/account/info", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    api_key = req.get_header_value("Api-Key");
    res.set_content(R"({"balance":"-5.00"})", "application/json");
  });
  // One exchange per connection: an idle keep-alive connection would hold
  // up stopping the server.
  server.set_keep_alive_max_count(1);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EnvGuard url("NIMBO_API_URL", base.c_str());
  auto client = Config{"secret-key", -1}.Client();
  ASSERT_TRUE(client.ok()) << client.error().message();
  EXPECT_EQ((*client)->client->BaseURL.Host(), "127.0.0.1");
  auto account = (*client)->client->Account->GetInfo(nimbokit::Context::Background());
  // Stopped and joined before the result is asserted: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  server.stop();
  thread.join();
  ASSERT_TRUE(account.ok()) << account.error().message();
  EXPECT_EQ(account->Balance, "-5.00");
  EXPECT_EQ(user_agent, "Terraform/0.12.0");
  EXPECT_EQ(api_key, "secret-key");
}

}  // namespace
}  // namespace nimbo
