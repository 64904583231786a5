// What the data-source tests share: the whole provider, served as the host
// reads it, against nimbo-sim running in this process, and the reads,
// faults and request log of that simulator.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbo/config.h"
#include "nimbo/provider.h"
#include "sim/simulator.h"
#include "tfsdk/http/http.h"
#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/provider.h"
#include "tfsdk/schema/resource_data.h"

// Not in an unnamed namespace: every test file of the folder runs its
// tests in the one fixture below.
namespace nimbo::testing {

using nlohmann::json;
using tfsdk::schema::DynamicValue;
using tfsdk::schema::ProviderServer;
using tfsdk::schema::Type;
using tfsdk::schema::Value;

inline constexpr const char* kKey = "ds-test-key";

struct Filter {
  std::string name;
  std::vector<std::string> values;
};

// What one read produced: the error summary, or the state as JSON.
struct ReadResult {
  std::string error;
  json state;
};

// Asks for one exchange per connection, so that no idle keep-alive
// connection holds up stopping the simulator at the end.
class ClosingTransport : public tfsdk::http::Transport {
 public:
  tfsdk::Result<tfsdk::http::Response> RoundTrip(const tfsdk::http::Request& request) override {
    tfsdk::http::Request copy = request;
    copy.headers.Set("Connection", "close");
    return curl_->RoundTrip(copy);
  }

 private:
  std::shared_ptr<tfsdk::http::Transport> curl_ = tfsdk::http::NewCurlTransport();
};

class DataSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nimbosim::SimulatorOptions options;
    options.api_key = kKey;
    options.threads = 8;
    auto started = nimbosim::Simulator::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sim_ = std::move(*started).release();

    provider_ = new tfsdk::schema::Provider(Provider());
    tfsdk::schema::Provider p = *provider_;
    // The provider's own configure step reads the environment; here the
    // client points straight at the simulator, without pacing.
    http_ = new tfsdk::http::Client(std::make_shared<ClosingTransport>());
    p.ConfigureFunc = [](tfsdk::schema::ResourceData&) { return NewMeta(); };
    server_ = new std::shared_ptr<ProviderServer>(tfsdk::schema::NewProviderServer(p));
    Value config =
        Value::Object(tfsdk::schema::ObjectType(p.Schema), {{"api_key", Value::String(kKey)}});
    auto diags =
        (*server_)->Configure("1.11.0", DynamicValue{tfsdk::schema::EncodeMsgpack(config), ""});
    ASSERT_FALSE(tfsdk::schema::HasError(diags));
  }

  // The shared value of a configured provider: an API client pointing at
  // the simulator, without pacing.
  static tfsdk::Result<tfsdk::schema::Meta> NewMeta() {
    auto api = nimbokit::NewClient(http_, kKey);
    if (auto err = api->SetBaseURL(sim_->base_url())) return err;
    api->SetRateLimit(std::chrono::nanoseconds(0));
    auto shared = std::make_shared<nimbo::Client>();
    shared->client = std::move(api);
    return tfsdk::schema::Meta::Of(shared);
  }

  static void TearDownTestSuite() {
    delete server_;
    delete provider_;
    delete sim_;
    delete http_;
  }

  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    auto res = Control().Post("/sim/reset", "", "text/plain");
    ASSERT_TRUE(res && res->status == 200);
  }

  static httplib::Client Control() { return httplib::Client("127.0.0.1", sim_->port()); }

  static Type TypeOf(const std::string& type_name) {
    return tfsdk::schema::ObjectType(
        tfsdk::schema::WithImplicitId(provider_->DataSourcesMap.at(type_name).Schema));
  }

  static Value Config(const std::string& type_name, const std::vector<Filter>& filters) {
    return ConfigOf(TypeOf(type_name), filters);
  }

  static Value ConfigOf(const Type& type, const std::vector<Filter>& filters) {
    std::map<std::string, Value> attrs;
    if (type.attributes().count("filter")) {
      const Type block_type = type.attributes().at("filter").element();
      std::vector<Value> blocks;
      for (const auto& f : filters) {
        std::vector<Value> values;
        for (const auto& v : f.values) values.push_back(Value::String(v));
        blocks.push_back(Value::Object(
            block_type, {{"name", Value::String(f.name)},
                         {"values", Value::List(Type::String(), std::move(values))}}));
      }
      attrs["filter"] = Value::Set(block_type, std::move(blocks));
    }
    return Value::Object(type, std::move(attrs));
  }

  static ReadResult Read(const std::string& type_name, const std::vector<Filter>& filters) {
    auto resp = (*server_)->ReadDataSource(
        type_name, DynamicValue{tfsdk::schema::EncodeMsgpack(Config(type_name, filters)), ""});
    ReadResult out;
    if (!resp.diagnostics.empty()) {
      out.error = resp.diagnostics.front().summary;
      return out;
    }
    auto state = tfsdk::schema::DecodeMsgpack(resp.state.msgpack, TypeOf(type_name));
    EXPECT_TRUE(state.ok()) << state.error().message();
    if (!state.ok()) return out;
    auto text = tfsdk::schema::EncodeJSON(*state);
    EXPECT_TRUE(text.ok());
    if (text.ok()) out.state = json::parse(*text);
    return out;
  }

  // The API requests the simulator saw since the last reset.
  static json Requests() {
    auto res = Control().Get("/sim/requests");
    return res ? json::parse(res->body) : json::array();
  }

  static void Fault(const json& fault) {
    auto res = Control().Post("/sim/faults", fault.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no reply");
  }

  static inline nimbosim::Simulator* sim_ = nullptr;
  static inline tfsdk::http::Client* http_ = nullptr;
  static inline tfsdk::schema::Provider* provider_ = nullptr;
  static inline std::shared_ptr<ProviderServer>* server_ = nullptr;
};

}  // namespace nimbo::testing
