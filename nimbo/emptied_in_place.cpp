/*
 * Detects updates that would empty a stored text, words the refusal, and masks secrets in errors.
 */
#include "nimbo/emptied_in_place.h"

#include <string_view>

namespace nimbo {
namespace {

std::string masked(std::string text, const std::vector<std::string>& secrets) {
  constexpr std::string_view kMask = "****";
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes after the mask, so a secret of "*" turns "a*b" into "a****b" and stops,
    // where a rescan would match the mask forever.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

}  // namespace

const char* emptiedInPlace(const ResourceData& d, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto [stored, wanted] = d.GetChange(name);
    // Null counts as empty, unknown does not: stored "web" with wanted "" returns the name, while
    // an unknown wanted value or an already empty stored one is passed over.
    const bool emptied = wanted.IsKnown() && (wanted.IsNull() || wanted.AsString().empty());
    const bool held = stored.IsKnown() && !stored.IsNull() && !stored.AsString().empty();
    if (emptied && held) return name;
  }
  return nullptr;
}

std::string cannotEmptyInPlace(const std::string& name) {
  return "`" + name + "` cannot be emptied in place, the service would keep the old " + name +
         "; replace the object instead (terraform apply -replace)";
}

Error withoutSecrets(const Error& err, const std::vector<std::string>& secrets) {
  if (!err) return {};
  Error out = err.WithMessage(masked(err.message(), secrets));
  return err.detail().empty() ? out : out.WithDetail(masked(err.detail(), secrets));
}

}  // namespace nimbo
