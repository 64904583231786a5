// What the resource and data-source tests share: the API client over a
// local test server, as the provider's shared value, and one type's schema
// with the ResourceData the framework would hand its callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_api.h"
#include "nimbo/config.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/meta.h"
#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/state.h"

namespace nimbo::testing {

using Attrs = std::map<std::string, tfsdk::schema::Value>;

// The provider's shared value with an API client of `url`, no pause
// between requests.
inline tfsdk::schema::Meta MetaFor(const std::string& url) {
  auto api = nimbokit::NewClient(nullptr, "KEY");
  EXPECT_TRUE(api->SetBaseURL(url).ok());
  api->SetRateLimit(std::chrono::nanoseconds(0));
  auto shared = std::make_shared<nimbo::Client>();
  shared->client = std::move(api);
  return tfsdk::schema::Meta::Of(shared);
}

// An attribute's flags as letters, those of `kinds` that are on, in that
// order: R required, O optional, C computed, N forces replacement,
// X sensitive, W write-only, V validated.
inline std::string FlagsOf(const tfsdk::schema::Schema& s, std::string_view kinds = "ROCNXWV") {
  const std::map<char, bool> on = {
      {'R', s.Required},  {'O', s.Optional},  {'C', s.Computed},          {'N', s.ForceNew},
      {'X', s.Sensitive}, {'W', s.WriteOnly}, {'V', bool(s.ValidateFunc)}};
  std::string flags;
  for (char letter : kinds) {
    if (on.at(letter)) flags += (flags.empty() ? "" : " ") + std::string(1, letter);
  }
  return flags;
}

// One type's schema with its implicit ID, and objects of its type.
class Kind {
 public:
  using Value = tfsdk::schema::Value;
  using ResourceData = tfsdk::schema::ResourceData;

  explicit Kind(tfsdk::schema::Resource r)
      : resource(std::move(r)),
        schema(tfsdk::schema::WithImplicitId(resource.Schema)),
        type(tfsdk::schema::ObjectType(schema)) {}

  Value Object(const Attrs& attrs) const { return Value::Object(type, attrs); }
  tfsdk::schema::Type AttrType(const std::string& name) const { return type.attributes().at(name); }
  // What the host plans for a new object: the configuration, with every
  // computed attribute it leaves out unknown.
  Value Planned(const Attrs& config) const {
    Attrs planned = config;
    for (const auto& [name, s] : schema) {
      if (s.Computed && !planned.count(name)) planned[name] = Value::Unknown(AttrType(name));
    }
    return Object(planned);
  }

  ResourceData ForCreate(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Planned(config), Object(config));
  }
  // A refresh or delete of the stored object.
  ResourceData Stored(const Attrs& state, const std::string& id) const {
    ResourceData d(schema, Object(state), Object(state), Value::Null(type));
    d.SetId(id);
    return d;
  }
  // An update plan: the configuration, with the stored values of the
  // computed attributes it leaves out.
  ResourceData ForUpdate(const Attrs& state, const Attrs& config, const std::string& id) const {
    Attrs planned = config;
    for (const auto& [name, value] : state) {
      if (schema.at(name).Computed && !config.count(name)) planned[name] = value;
    }
    ResourceData d(schema, Object(state), Object(planned), Object(config));
    d.SetId(id);
    return d;
  }
  // An update whose plan and configuration are both `planned`, as given.
  ResourceData ForUpdateAsPlanned(const Attrs& state, const Attrs& planned,
                                  const std::string& id) const {
    ResourceData d(schema, Object(state), Object(planned), Object(planned));
    d.SetId(id);
    return d;
  }
  // A data source's read: the configuration is all it has.
  ResourceData ForLookup(const Attrs& config) const {
    return ResourceData(schema, Value::Null(type), Object(config), Object(config));
  }
  // A data source's read whose configuration is one `filter` block.
  ResourceData ForFilter(const std::string& name, const std::vector<std::string>& values) const {
    const tfsdk::schema::Type block = AttrType("filter").element();
    std::vector<Value> texts;
    for (const std::string& v : values) texts.push_back(Value::String(v));
    const Value filter = Value::Object(
        block, {{"name", Value::String(name)},
                {"values", Value::List(tfsdk::schema::Type::String(), std::move(texts))}});
    return ForLookup({{"filter", Value::Set(block, {filter})}});
  }

  // What the host is given after a successful create, and after a failed one.
  Value Applied(const ResourceData& d) const {
    return tfsdk::schema::AppliedState(schema, d.current(), Value::Null(type), d);
  }
  Value FailedCreate(const ResourceData& d) const {
    return tfsdk::schema::FailedCreateState(schema, d.current(), d);
  }

  const tfsdk::schema::Resource resource;
  const tfsdk::schema::SchemaMap schema;
  const tfsdk::schema::Type type;
};

// A test of callbacks against the local server: the provider's shared
// value over it, what it received, and a callback run with that value.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meta_ = MetaFor(server_.url());
    server_.SetReply({200, ""});
  }

  // "METHOD path[?query]" of every request, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }
  // The body of the first request to `path`, or "<none>".
  std::string Body(const std::string& path) const {
    for (const auto& r : server_.received()) {
      if (r.path == path) return r.body;
    }
    return "<none>";
  }
  tfsdk::Error Run(const tfsdk::schema::CrudFunc& fn, tfsdk::schema::ResourceData& d) {
    return fn(d, meta_);
  }

  FakeAPI server_;
  tfsdk::schema::Meta meta_;
};

}  // namespace nimbo::testing
