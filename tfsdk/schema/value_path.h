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
  // The names and keys are looked at, not copied: each must outlive its
  // Pop. The text is made only when an error needs it.
  void PushAttribute(std::string_view name) { steps_.push_back({Kind::kAttribute, name, 0}); }
  void PushIndex(size_t index) { steps_.push_back({Kind::kIndex, {}, index}); }
  void PushKey(std::string_view key) { steps_.push_back({Kind::kKey, key, 0}); }
  void Pop() { steps_.pop_back(); }
  size_t Depth() const { return steps_.size(); }

  std::string String() const {
    std::string out;
    for (const Step& s : steps_) {
      switch (s.kind) {
        case Kind::kAttribute:
          out.append(".").append(s.text);
          break;
        case Kind::kIndex:
          out.append("[").append(std::to_string(s.index)).append("]");
          break;
        case Kind::kKey:
          out.append("[\"").append(s.text).append("\"]");
          break;
      }
    }
    return out;
  }
  // An error at the current position.
  Error Fail(const std::string& message) const {
    return Error::New(steps_.empty() ? message : String() + ": " + message);
  }

 private:
  enum class Kind { kAttribute, kIndex, kKey };
  struct Step {
    Kind kind;
    std::string_view text;
    size_t index;
  };

  std::vector<Step> steps_;
};

// Values nested deeper than this are rejected by every decoder, so hostile
// input cannot exhaust the stack.
inline constexpr size_t kMaxValueDepth = 256;

}  // namespace tfsdk::schema::internal
