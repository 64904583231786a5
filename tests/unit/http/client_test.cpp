#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tfsdk/http/http.h"

namespace tfsdk::http {
namespace {

TEST(CanonicalHeaderKey, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"API-key", "Api-Key"},
      {"api-key", "Api-Key"},
      {"content-TYPE", "Content-Type"},
      {"user-agent", "User-Agent"},
      {"x", "X"},
      {"1st-header", "1st-Header"},
      {"a--b", "A--B"},
      {"-lead", "-Lead"},
      {"", ""},
      // Not a header-name token: left alone rather than turned into another name.
      {"with space", "with space"},
      {"colon:name", "colon:name"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

// Gives a braced list a type: EXPECT_EQ cannot take a bare one as an operand.
std::vector<Header> H(std::vector<Header> list) {
  return list;
}

TEST(Headers, KeepOrderAndIgnoreCaseOnLookup) {
  Headers h;
  h.Add("Accept", "a");
  h.Add("api-KEY", "k1");
  h.Add("X-Other", "o");
  h.Add("API-key", "k2");
  // With duplicates, the lookup returns the first value added.
  EXPECT_EQ(h.Get("Api-Key"), "k1");
  EXPECT_TRUE(h.Has("x-other"));
  EXPECT_FALSE(h.Has("missing"));
  EXPECT_EQ(h.Get("missing"), "");

  h.Set("Api-Key", "k3");  // first position kept, later duplicates gone
  EXPECT_EQ(h.all(), H({{"Accept", "a"}, {"Api-Key", "k3"}, {"X-Other", "o"}}));

  h.Set("New", "n");  // absent: appended
  h.Del("ACCEPT");
  EXPECT_EQ(h.all(), H({{"Api-Key", "k3"}, {"X-Other", "o"}, {"New", "n"}}));
}

class CountingTransport : public Transport {
 public:
  explicit CountingTransport(int status) : status_(status) {}
  Result<Response> RoundTrip(const Request&) override {
    ++calls;
    Response r;
    r.status = status_;
    return r;
  }
  // Atomic because the swap test calls RoundTrip from four threads at once.
  std::atomic<int> calls{0};

 private:
  int status_;
};

TEST(Client, SendsThroughItsTransportAndFailsWithoutOne) {
  auto transport = std::make_shared<CountingTransport>(200);
  Client client(transport);
  Result<Response> r = client.Do(Request{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(transport->calls, 1);

  client.SetTransport(nullptr);
  Result<Response> none = client.Do(Request{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "http: no transport");
}

TEST(Client, TransportSwapIsSafeWhileRequestsRun) {
  auto first = std::make_shared<CountingTransport>(200);
  auto second = std::make_shared<CountingTransport>(201);
  Client client(first);
  std::atomic<bool> bad{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Result<Response> r = client.Do(Request{});
        if (!r.ok() || (r->status != 200 && r->status != 201)) bad = true;
      }
    });
  }
  // Odd rounds install first and even rounds second, while the senders are still running.
  for (int i = 0; i < 200; ++i) client.SetTransport(i % 2 ? first : second);
  for (std::thread& t : senders) t.join();
  EXPECT_FALSE(bad);
  // Four threads send 500 requests each, so the two counts must add up to 2000: no request is lost
  // or handed to both transports.
  EXPECT_EQ(first->calls + second->calls, 2000);
}

TEST(DefaultClient, IsOneProcessWideClientWithATransport) {
  EXPECT_EQ(&DefaultClient(), &DefaultClient());
  EXPECT_NE(DefaultClient().transport(), nullptr);
}

}  // namespace
}  // namespace tfsdk::http
