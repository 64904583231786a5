// A minimal provider served by tfsdk/serve, for the serving layer's own
// tests: a fixed provider schema (api_key, rate_limit) and one data source,
// nimbo_echo, whose computed `output` repeats its `input`. Configure looks at api_key so tests can
// provoke diagnostics:
//   "reject" -> an error on api_key, "warn" -> a warning on rate_limit.
// Configure also writes to standard output and error, which must never
// reach the host's end of standard output. TESTPLUGIN_ONE_CPU=1 serves with
// every thread on one CPU.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <msgpack.hpp>
#include <string>

#include "tfsdk/schema/provider_server.h"
#include "tfsdk/serve/serve.h"

namespace {

using namespace tfsdk::schema;

// An empty `attribute` leaves the path empty, so the diagnostic names no attribute. Otherwise the
// path gets a single step, which can only point at a top-level attribute.
Diagnostic Diag(Diagnostic::Severity severity, std::string summary, std::string attribute) {
  Diagnostic d;
  d.severity = severity;
  d.summary = std::move(summary);
  if (!attribute.empty())
    d.attribute.push_back({AttributePathStep::Kind::kAttributeName, attribute, 0});
  return d;
}

// Shared refusal for every type name but "nimbo_echo". The resource methods return it
// unconditionally, because GetSchema declares no resource types.
Diagnostics Unsupported(const std::string& type_name) {
  return {Diag(Diagnostic::Severity::kError, "unsupported type " + type_name, "")};
}

// The string attribute `name` of an encoded object, or "" when it is null,
// unknown or not decodable.
std::string StringAttribute(const DynamicValue& config, const std::string& name) {
  // unpack throws on truncated or malformed bytes, and on an empty buffer too; the catch below
  // turns that into the same "" as a missing attribute. Callers therefore cannot tell an absent
  // value from an empty string.
  try {
    // The handle owns the memory that `obj` and its map entries point into, so it has to stay
    // alive until the loop is done.
    msgpack::object_handle handle = msgpack::unpack(config.msgpack.data(), config.msgpack.size());
    const msgpack::object& obj = handle.get();
    if (obj.type != msgpack::type::MAP) return "";
    for (uint32_t i = 0; i < obj.via.map.size; ++i) {
      const auto& kv = obj.via.map.ptr[i];
      // The kinds are tested before as<std::string>(), which throws on a mismatch such as an
      // integer key; that would end the search before later entries were seen. A nil value fails
      // the last test and the scan runs on to the final return.
      if (kv.key.type == msgpack::type::STR && kv.key.as<std::string>() == name &&
          kv.val.type == msgpack::type::STR) {
        return kv.val.as<std::string>();
      }
    }
  } catch (const std::exception&) {
  }
  return "";
}

// Holds no state: Configure stores nothing, so ReadDataSource answers the same whether or not it
// ran before, and instances are interchangeable.
class TestProvider final : public ProviderServer {
 public:
  GetSchemaResponse GetSchema() override {
    GetSchemaResponse resp;
    WireAttribute api_key;
    api_key.name = "api_key";
    // The type is itself JSON text, so the inner quotes belong to the value.
    api_key.type_json = "\"string\"";
    api_key.description = "The API key";
    api_key.optional = true;
    api_key.sensitive = true;
    WireAttribute rate_limit;
    rate_limit.name = "rate_limit";
    rate_limit.type_json = "\"number\"";
    rate_limit.description = "Pause between API calls in milliseconds";
    rate_limit.optional = true;
    resp.provider.block.attributes = {api_key, rate_limit};
    WireAttribute input;
    input.name = "input";
    input.type_json = "\"string\"";
    input.optional = true;
    WireAttribute output;
    output.name = "output";
    output.type_json = "\"string\"";
    output.computed = true;
    resp.data_source_schemas["nimbo_echo"].block.attributes = {input, output};
    return resp;
  }

  PrepareProviderConfigResponse PrepareProviderConfig(const DynamicValue& config) override {
    PrepareProviderConfigResponse resp;
    // Looks only at whether there are any bytes. An encoded null is one byte (0xc0) and passes.
    if (config.msgpack.empty()) {
      resp.diagnostics.push_back(Diag(Diagnostic::Severity::kError, "no configuration value", ""));
    }
    return resp;
  }

  Diagnostics ValidateResourceTypeConfig(const std::string& type_name, const DynamicValue&,
                                         const ClientCapabilities&) override {
    return Unsupported(type_name);
  }
  Diagnostics ValidateDataSourceConfig(const std::string& type_name, const DynamicValue&) override {
    if (type_name == "nimbo_echo") return {};
    return Unsupported(type_name);
  }
  UpgradeResourceStateResponse UpgradeResourceState(const std::string& type_name, int64_t,
                                                    const RawState&) override {
    return {{}, Unsupported(type_name)};
  }

  Diagnostics Configure(const std::string&, const DynamicValue& config) override {
    // Written before the key is looked at, so rejected configurations make noise as well. The
    // flush matters because standard output is usually fully buffered when it is a pipe, and the
    // text would otherwise not come out during this call.
    std::printf("testplugin: noise on standard output\n");
    std::fflush(stdout);
    std::cerr << "testplugin: noise on standard error" << std::endl;
    std::string key = StringAttribute(config, "api_key");
    if (key == "reject") return {Diag(Diagnostic::Severity::kError, "Invalid API key", "api_key")};
    // The value of api_key triggers this warning; rate_limit itself is never read.
    if (key == "warn")
      return {Diag(Diagnostic::Severity::kWarning, "Slow rate limit", "rate_limit")};
    return {};
  }

  ReadResourceResponse ReadResource(const std::string& type_name, const DynamicValue&,
                                    const std::string&) override {
    return {{}, Unsupported(type_name), ""};
  }
  PlanResourceChangeResponse PlanResourceChange(const std::string& type_name, const DynamicValue&,
                                                const DynamicValue&, const DynamicValue&,
                                                const std::string&) override {
    PlanResourceChangeResponse resp;
    resp.diagnostics = Unsupported(type_name);
    return resp;
  }
  ApplyResourceChangeResponse ApplyResourceChange(const std::string& type_name, const DynamicValue&,
                                                  const DynamicValue&, const DynamicValue&,
                                                  const std::string&) override {
    ApplyResourceChangeResponse resp;
    resp.diagnostics = Unsupported(type_name);
    return resp;
  }
  ImportResourceStateResponse ImportResourceState(const std::string& type_name,
                                                  const std::string&) override {
    return {{}, Unsupported(type_name)};
  }
  ReadDataSourceResponse ReadDataSource(const std::string& type_name,
                                        const DynamicValue& config) override {
    if (type_name != "nimbo_echo") return {{}, Unsupported(type_name)};
    std::string input = StringAttribute(config, "input");
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The header counts key/value pairs and must match what is packed below. For input "hi" the
    // result is 1 + 6 + 3 + 7 + 3 = 20 bytes.
    packer.pack_map(2);
    packer.pack(std::string("input"));
    packer.pack(input);
    packer.pack(std::string("output"));
    packer.pack(input);
    // Copied by length, since msgpack bytes may contain zeros.
    return {{std::string(buffer.data(), buffer.size()), ""}, {}};
  }
  std::string Stop() override { return ""; }
};

}  // namespace

int main() {
  const char* one_cpu = std::getenv("TESTPLUGIN_ONE_CPU");
  // The null test must come first, as building a std::string from a null pointer is undefined.
  // Only the exact text "1" turns the option on; "true" or "01" leaves it off.
  return tfsdk::serve::Serve({.ProviderServerFunc = [] { return std::make_shared<TestProvider>(); },
                              .OneCpu = one_cpu != nullptr && std::string(one_cpu) == "1"});
}
