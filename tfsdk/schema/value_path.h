// Internal to tfsdk_schema: the position inside a value while a decoder
// walks it, so that errors can say where they happened
// (".filter[0].name: string required").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::schema::internal {

class ValuePath {
 public:
  void PushAttribute(std::string_view name) { steps_.push_back(Step(".", name, "")); }
  void PushIndex(size_t index) { steps_.push_back(Step("[", std::to_string(index), "]")); }
  void PushKey(std::string_view key) { steps_.push_back(Step("[\"", key, "\"]")); }
  void Pop() { steps_.pop_back(); }
  size_t Depth() const { return steps_.size(); }

  std::string String() const {
    std::string out;
    for (const std::string& s : steps_) out += s;
    return out;
  }
  // An error at the current position.
  Error Fail(const std::string& message) const {
    return Error::New(steps_.empty() ? message : String() + ": " + message);
  }

 private:
  // Appends into one reserved string: GCC 12 warns falsely (-Wrestrict) on
  // "literal" + std::string once these calls are inlined.
  static std::string Step(std::string_view open, std::string_view text, std::string_view close) {
    std::string step;
    step.reserve(open.size() + text.size() + close.size());
    step.append(open).append(text).append(close);
    return step;
  }

  std::vector<std::string> steps_;
};

// Values nested deeper than this are rejected by every decoder, so hostile
// input cannot exhaust the stack.
inline constexpr size_t kMaxValueDepth = 256;

}  // namespace tfsdk::schema::internal
