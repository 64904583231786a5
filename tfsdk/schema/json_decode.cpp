// Type-driven decoding of JSON state, as lenient as the host is when it
// reads the same state (numbers and bools given as strings, strings given as
// numbers or bools, missing attributes as null).
#include <exception>

#include "tfsdk/schema/codec.h"
#include "tfsdk/schema/json_tree.h"
#include "tfsdk/schema/type_json.h"
#include "tfsdk/schema/value_path.h"

namespace tfsdk::schema {
namespace {

using internal::JSONNode;
using internal::ValuePath;
using K = JSONNode::Kind;

// Walks the JSON tree and the type in step: the type picks the branch, and containers call back
// into Decode for each child. path_ is the position used in error messages. A child's error is
// built while its step is still on the path, and the step is popped before the result is checked,
// so the path stays balanced on failure too.
class JSONDecoder {
 public:
  // depth is 0 at the root and grows by one per container or dynamic wrapper; a value exactly at
  // the limit is still accepted. The outer type alone does not bound the recursion, because a
  // dynamic slot brings its own type from the input.
  Result<Value> Decode(const JSONNode& node, const Type& type, size_t depth) {
    if (depth > internal::kMaxValueDepth) return path_.Fail("value nested too deeply");
    // Settled before the switch, so null is accepted for every type and a plain null in a dynamic
    // slot needs no wrapper object.
    if (node.kind == K::kNull) return Value::Null(type);
    switch (type.kind()) {
      case Type::Kind::kString:
        // A number read into a string keeps its source spelling where the tree holds it: 1.50
        // becomes "1.50", not "1.5".
        if (node.kind == K::kString || node.kind == K::kNumber) return Value::String(node.text);
        if (node.kind == K::kBool) return Value::String(node.boolean ? "true" : "false");
        return Required("string", node);
      case Type::Kind::kNumber: {
        if (node.kind != K::kNumber && node.kind != K::kString) return Required("number", node);
        // Only JSON numbers try the integer form; the string "5" goes straight to Number::FromText
        // and is stored through Value::Num.
        if (node.kind == K::kNumber) {
          if (std::optional<int64_t> i = AsPlainInt64(node.text)) return Value::Int(*i);
        }
        Result<Number> n = Number::FromText(node.text);
        if (!n) return path_.Fail(n.error().message());
        return Value::Num(*n);
      }
      case Type::Kind::kBool:
        if (node.kind == K::kBool) return Value::Bool(node.boolean);
        // Only these two spellings count; "1" and "0" are refused here, although the flat-map
        // decoder takes them as bools.
        if (node.kind == K::kString && (node.text == "true" || node.text == "false")) {
          return Value::Bool(node.text == "true");
        }
        return Required("bool", node);
      case Type::Kind::kList:
      case Type::Kind::kSet:
      case Type::Kind::kTuple:
        return DecodeSequence(node, type, depth);
      case Type::Kind::kMap:
        return DecodeMap(node, type, depth);
      case Type::Kind::kObject:
        return DecodeObject(node, type, depth);
      case Type::Kind::kDynamic:
        return DecodeDynamic(node, depth);
    }
    return Required("value", node);
  }

  const ValuePath& path() const { return path_; }

 private:
  // Reports the kind of JSON found, not its content, as in "list required, got JSON string".
  Error Required(const char* what, const JSONNode& node) const {
    return path_.Fail(std::string(what) + " required, got JSON " +
                      internal::JSONKindName(node.kind));
  }

  // JSON integers that fit 64 bits keep the integer form.
  static std::optional<int64_t> AsPlainInt64(const std::string& text) {
    // 1.0 and 1e3 are whole numbers but contain one of these characters, so they take the decimal
    // route instead.
    if (text.find_first_of(".eE") != std::string::npos) return std::nullopt;
    return Number::FromText(text)->AsInt64();
  }

  Result<Value> DecodeSequence(const JSONNode& node, const Type& type, size_t depth) {
    const char* word = type.kind() == Type::Kind::kList  ? "list"
                       : type.kind() == Type::Kind::kSet ? "set"
                                                         : "tuple";
    if (node.kind != K::kArray) return Required(word, node);
    const bool tuple = type.kind() == Type::Kind::kTuple;
    // Must come before the loop, which uses the item index to pick the element type: three items
    // against a two-element tuple type would index past its end.
    if (tuple && node.items.size() != type.elements().size()) {
      return path_.Fail("a tuple of " + std::to_string(type.elements().size()) +
                        " elements is required (" + std::to_string(node.items.size()) + " given)");
    }
    std::vector<Value> elements;
    elements.reserve(node.items.size());
    for (size_t i = 0; i < node.items.size(); ++i) {
      path_.PushIndex(i);
      Result<Value> e =
          Decode(node.items[i], tuple ? type.elements()[i] : type.element(), depth + 1);
      path_.Pop();
      if (!e) return e;
      elements.push_back(std::move(*e));
    }
    if (tuple) return Value::Tuple(type, std::move(elements));
    if (type.kind() == Type::Kind::kSet) return Value::Set(type.element(), std::move(elements));
    return Value::List(type.element(), std::move(elements));
  }

  Result<Value> DecodeMap(const JSONNode& node, const Type& type, size_t depth) {
    if (node.kind != K::kObject) return Required("map", node);
    std::map<std::string, Value> elements;
    for (const auto& [key, sub] : node.members) {
      path_.PushKey(key);
      Result<Value> e = Decode(sub, type.element(), depth + 1);
      path_.Pop();
      if (!e) return e;
      elements.insert_or_assign(key, std::move(*e));  // a repeated key: the last one wins
    }
    return Value::Map(type.element(), std::move(elements));
  }

  Result<Value> DecodeObject(const JSONNode& node, const Type& type, size_t depth) {
    if (node.kind != K::kObject) return Required("object", node);
    std::map<std::string, Value> attrs;
    for (const auto& [name, sub] : node.members) {
      // Looked up before the attribute is put on the path, so the error carries the path of the
      // enclosing object and names the attribute in its text.
      auto it = type.attributes().find(name);
      if (it == type.attributes().end())
        return path_.Fail("unsupported attribute \"" + name + "\"");
      path_.PushAttribute(name);
      Result<Value> a = Decode(sub, it->second, depth + 1);
      path_.Pop();
      if (!a) return a;
      // For a repeated attribute the last value wins, but each occurrence is decoded, so a bad
      // earlier one still fails the whole object.
      attrs.insert_or_assign(name, std::move(*a));
    }
    return Value::Object(type, std::move(attrs));  // missing attributes become null
  }

  // A dynamic slot holds {"value": ..., "type": ...}.
  Result<Value> DecodeDynamic(const JSONNode& node, size_t depth) {
    if (node.kind != K::kObject) return Required("dynamic value object", node);
    const JSONNode* value = nullptr;
    const JSONNode* type_node = nullptr;
    // The two keys may come in either order, and the value cannot be decoded until its type is
    // known, so this loop only records where they are. The pointers refer into node, which
    // outlives the call.
    for (const auto& [name, sub] : node.members) {
      if (name == "value") {
        value = &sub;
      } else if (name == "type") {
        type_node = &sub;
      } else {
        return path_.Fail("dynamic value has unsupported key \"" + name + "\"");
      }
    }
    if (!value || !type_node) return path_.Fail("dynamic value needs both \"value\" and \"type\"");
    Result<Type> type = internal::TypeFromJSONNode(*type_node);
    if (!type) return path_.Fail("dynamic value: " + type.error().message());
    // The wrapper adds no step to the path, but it counts as a level, so dynamic slots nested in
    // one another also run into the depth limit.
    return Decode(*value, *type, depth + 1);
  }

  ValuePath path_;
};

}  // namespace

Result<Value> DecodeJSON(std::string_view json, const Type& type) {
  try {
    // The whole text is parsed before any type is looked at, so malformed JSON is reported ahead
    // of a type mismatch, even one that stands earlier in the text.
    Result<JSONNode> tree = internal::ParseJSONTree(json);
    if (!tree) return tree.error();
    return JSONDecoder().Decode(*tree, type, 0);
  } catch (const std::exception& ex) {  // allocation failure only
    return Error::New(std::string("JSON decoding failed: ") + ex.what());
  }
}

}  // namespace tfsdk::schema
