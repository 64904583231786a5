/*
 * Builds the schema for required text and masks secrets in message text.
 */
#include "nimbo/account_resources.h"

#include "tfsdk/schema/validators.h"

namespace nimbo {

tfsdk::schema::Schema requiredText() {
  tfsdk::schema::Schema s;
  s.Type = tfsdk::schema::ValueType::kString;
  s.Required = true;
  s.ValidateFunc = tfsdk::schema::NoZeroValues;
  return s;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  constexpr std::string_view kMask = "****";
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position, and the loop below would insert masks without
    // end.
    if (secret.empty()) continue;
    // The search resumes past the mask, so a secret such as "*" cannot match its own replacement
    // forever.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

}  // namespace nimbo
