/*
 * Turns JSON text into a tree of nodes that keeps numbers as text. Parser events drive a builder:
 * scalars are placed at once, an opening event places a container and pushes its address on a
 * stack, and the closing event pops it. A key is held until the value after it is placed. A
 * callback that returns false stops the parse and leaves its reason in the builder for the final
 * message.
 */
#include "tfsdk/schema/json_tree.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace tfsdk::schema::internal {
namespace {

// Builds a JSONNode tree from nlohmann's SAX events. Floats arrive with their
// source text, which is what we keep; integers arrive already exact.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JSONNode root;
  std::string error;

  bool null() override { return Add(JSONNode{}); }
  bool boolean(bool b) override {
    JSONNode n;
    n.kind = JSONNode::Kind::kBool;
    n.boolean = b;
    return Add(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return AddNumber(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return AddNumber(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& raw) override { return AddNumber(raw); }
  bool string(string_t& s) override {
    // The parser passes its string by mutable reference, so the text can be moved out instead of
    // copied.
    JSONNode n;
    n.kind = JSONNode::Kind::kString;
    n.text = std::move(s);
    return Add(std::move(n));
  }
  // Parsing JSON text does not raise this event, but the SAX base class declares it pure virtual.
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override { return Open(JSONNode::Kind::kObject); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(JSONNode::Kind::kArray); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  bool AddNumber(std::string text) {
    JSONNode n;
    n.kind = JSONNode::Kind::kNumber;
    n.text = std::move(text);
    return Add(std::move(n));
  }

  // Places a node in the innermost open container (or as the root) and
  // returns where it now lives.
  JSONNode* Place(JSONNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JSONNode* top = stack_.back();
    if (top->kind == JSONNode::Kind::kArray) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    // Members keep their source order and repeated keys are all stored; choosing among duplicates
    // is left to the reader of the tree.
    top->members.push_back(JSONMember{std::move(pending_key_), std::move(n)});
    return &top->members.back().value;
  }
  bool Add(JSONNode n) {
    Place(std::move(n));
    return true;
  }
  bool Open(JSONNode::Kind kind) {
    // Tested before the push, so exactly kMaxJSONDepth containers can be open at once and the next
    // one is refused. Scalars do not count.
    if (stack_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
      error = "JSON nested too deeply";
      return false;
    }
    JSONNode n;
    n.kind = kind;
    // Only the innermost container ever grows, so pointers to its ancestors
    // stay valid while it is open.
    stack_.push_back(Place(std::move(n)));
    return true;
  }

  // The open containers, outermost first. The pointers lead into root, so the builder must stay in
  // place while parsing.
  std::vector<JSONNode*> stack_;
  std::string pending_key_;
};

}  // namespace

Result<JSONNode> ParseJSONTree(std::string_view json) {
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder);
  } catch (const std::exception& ex) {
    return Error::New(std::string("invalid JSON: ") + ex.what());
  }
  if (!ok) {
    return Error::New("invalid JSON: " + (builder.error.empty() ? "parse failed" : builder.error));
  }
  // root is a member, not a local variable, so without the explicit move the whole tree would be
  // copied.
  return std::move(builder.root);
}

const char* JSONKindName(JSONNode::Kind kind) {
  switch (kind) {
    case JSONNode::Kind::kNull:
      return "null";
    case JSONNode::Kind::kBool:
      return "bool";
    case JSONNode::Kind::kNumber:
      return "number";
    case JSONNode::Kind::kString:
      return "string";
    case JSONNode::Kind::kArray:
      return "array";
    case JSONNode::Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace tfsdk::schema::internal
