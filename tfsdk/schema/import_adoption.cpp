#include "tfsdk/schema/import_adoption.h"

#include "tfsdk/schema/object_util.h"

namespace tfsdk::schema {

namespace {
constexpr const char* kImported = R"({"imported":true})";
}  // namespace

std::string ImportedPrivate(const Resource& resource) {
  return resource.UnreadInputs.empty() ? std::string() : std::string(kImported);
}

bool IsImportedPrivate(const std::string& private_data) {
  return private_data == kImported;
}

Value AdoptUnreadInputs(const Resource& resource, const Value& prior, const Value& target) {
  if (prior.IsNull() || !prior.IsKnown()) return prior;
  Value out = prior;
  for (const auto& name : resource.UnreadInputs) {
    const Value& wanted = AttrOf(target, name);
    if (!AttrOf(prior, name).IsNull() || wanted.IsNull() || !wanted.IsWhollyKnown()) continue;
    out = WithAttribute(out, name, wanted);
  }
  return out;
}

}  // namespace tfsdk::schema
