// Internal to tfsdk_schema: a small JSON document tree that keeps every
// number as its exact source text, so decimals such as 0.1 or integers beyond
// 64 bits are never rounded through a double.
//
// Thread safety: plain values; ParseJSONTree is a pure function.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tfsdk/result.h"

namespace tfsdk::schema::internal {

struct JSONMember;

struct JSONNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                 // a string's content, or a number's source text
  std::vector<JSONNode> items;      // array
  std::vector<JSONMember> members;  // object, in source order
};

struct JSONMember {
  std::string key;
  JSONNode value;
};

// Containers nested deeper than this are rejected, so hostile input cannot
// exhaust the stack of the recursive walks over the tree.
inline constexpr int kMaxJSONDepth = 256;

// Parses one complete JSON document. Errors are values; nothing throws.
Result<JSONNode> ParseJSONTree(std::string_view json);

// The JSON kind as a word for messages ("array", "number", ...).
const char* JSONKindName(JSONNode::Kind kind);

}  // namespace tfsdk::schema::internal
