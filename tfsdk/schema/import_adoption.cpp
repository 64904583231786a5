/*
 * Marks freshly imported objects with a fixed private-data string and fills their stored value
 * from a target value. A resource with neither unread nor equivalent inputs gets no mark. Filling
 * takes two passes, both testing the unchanged prior object and writing to a copy: first inputs
 * that are null there, then inputs whose two values differ but count as the same.
 */
#include "tfsdk/schema/import_adoption.h"

#include "tfsdk/schema/object_util.h"

namespace tfsdk::schema {

namespace {
constexpr const char* kImported = R"({"imported":true})";
}  // namespace

std::string ImportedPrivate(const Resource& resource) {
  const bool adopts = !resource.UnreadInputs.empty() || !resource.ImportEquivalents.empty();
  return adopts ? std::string(kImported) : std::string();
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
  for (const auto& input : resource.ImportEquivalents) {
    const Value& read = AttrOf(prior, input.Attribute);
    const Value& wanted = AttrOf(target, input.Attribute);
    // Same is called only with two non-null, wholly known values; an input without a Same function
    // keeps the value that was read.
    if (read.IsNull() || !read.IsWhollyKnown() || wanted.IsNull() || !wanted.IsWhollyKnown() ||
        read == wanted || !input.Same || !input.Same(read, wanted)) {
      continue;
    }
    out = WithAttribute(out, input.Attribute, wanted);
  }
  return out;
}

}  // namespace tfsdk::schema
