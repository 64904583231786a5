// What the server and bare-metal lookup tests share: a lookup's read with
// `filter` blocks, against a local server, and what it left.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../nimbokit/test_server.h"
#include "../resources/fixture.h"
#include "nimbo/data_source_filters.h"
#include "nimbo/data_sources.h"

namespace nimbo::testing {

struct Filter {
  std::string name;
  std::vector<std::string> values;
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { meta_ = MetaFor(server_.url()); }

  struct Outcome {
    std::string error;
    std::string id;
    std::unique_ptr<tfsdk::schema::ResourceData> data;
  };

  // Reads `source` with one `filter` block per entry of `filters` (none:
  // no `filter` at all).
  Outcome Read(const tfsdk::schema::Resource& source, const std::vector<Filter>& filters) {
    using tfsdk::schema::Type;
    using tfsdk::schema::Value;
    kind_ = std::make_unique<Kind>(source);
    const Type block = kind_->AttrType("filter").element();
    std::vector<Value> blocks;
    for (const auto& f : filters) {
      std::vector<Value> values;
      for (const auto& v : f.values) values.push_back(Value::String(v));
      blocks.push_back(
          Value::Object(block, {{"name", Value::String(f.name)},
                                {"values", Value::List(Type::String(), std::move(values))}}));
    }
    Attrs attrs;
    if (!filters.empty()) attrs["filter"] = Value::Set(block, std::move(blocks));
    Outcome out;
    out.data = std::make_unique<tfsdk::schema::ResourceData>(kind_->ForLookup(attrs));
    out.error = source.Read(*out.data, meta_).message();
    out.id = out.data->Id();
    return out;
  }

  nimbokit::testing::RecordingServer server_;
  tfsdk::schema::Meta meta_;
  std::unique_ptr<Kind> kind_;
};

}  // namespace nimbo::testing
