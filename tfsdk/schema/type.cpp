/*
 * Implements Type as a light handle on a shared, constant Rep, and converts it to and from the
 * JSON type notation. The factory functions build a Rep once and nothing changes it afterwards, so
 * copies of a Type can share it. ToJSON appends text recursively, while FromJSON first parses the
 * text into a node tree and then builds the Type from the tree, bottom up. Accessors asked about
 * the wrong kind answer with a harmless placeholder instead of failing.
 */
#include <nlohmann/json.hpp>

#include "tfsdk/schema/json_tree.h"
#include "tfsdk/schema/type_json.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The kind decides which container is filled: primitives and dynamic use neither, and an object
// uses only `attributes`.
struct Type::Rep {
  Kind kind = Kind::kString;
  std::vector<Type> elements;              // one for list/set/map; tuple elements
  std::map<std::string, Type> attributes;  // object
};

namespace {

// Templates so that member functions can instantiate them with the private
// Rep type.
template <typename Rep>
std::shared_ptr<const Rep> PrimitiveRep(Type::Kind kind) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  return rep;
}

// Allocated once and deliberately never freed, so references handed out stay valid even while
// other static objects are being destroyed at exit.
const std::vector<Type>& NoTypes() {
  static const std::vector<Type>* empty = new std::vector<Type>();
  return *empty;
}

const std::map<std::string, Type>& NoAttributes() {
  static const std::map<std::string, Type>* empty = new std::map<std::string, Type>();
  return *empty;
}

}  // namespace

Type::Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

// A default-built Type is a string type, so its rep_ is set and the accessors can dereference it
// without a check.
Type::Type() : Type(String()) {}

// Every call shares one Rep, created on first use; static initialization makes that safe across
// threads. Sharing also lets operator== settle most comparisons of primitives by pointer.
Type Type::String() {
  static const std::shared_ptr<const Rep>* rep = new auto(PrimitiveRep<Rep>(Kind::kString));
  return Type(*rep);
}
Type Type::Number() {
  static const std::shared_ptr<const Rep>* rep = new auto(PrimitiveRep<Rep>(Kind::kNumber));
  return Type(*rep);
}
Type Type::Bool() {
  static const std::shared_ptr<const Rep>* rep = new auto(PrimitiveRep<Rep>(Kind::kBool));
  return Type(*rep);
}
Type Type::Dynamic() {
  static const std::shared_ptr<const Rep>* rep = new auto(PrimitiveRep<Rep>(Kind::kDynamic));
  return Type(*rep);
}

namespace {
// Puts exactly one entry in `elements`, which Type::element() depends on when it calls front().
// The Rep is returned non-const and becomes const when the Type constructor takes it.
template <typename Rep>
std::shared_ptr<Rep> CollectionRep(Type::Kind kind, Type element) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  rep->elements.push_back(std::move(element));
  return rep;
}
}  // namespace

Type Type::List(Type element) {
  return Type(CollectionRep<Rep>(Kind::kList, std::move(element)));
}
Type Type::Set(Type element) {
  return Type(CollectionRep<Rep>(Kind::kSet, std::move(element)));
}
Type Type::Map(Type element) {
  return Type(CollectionRep<Rep>(Kind::kMap, std::move(element)));
}

Type Type::Object(std::map<std::string, Type> attributes) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kObject;
  rep->attributes = std::move(attributes);
  return Type(std::move(rep));
}

Type Type::Tuple(std::vector<Type> elements) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kTuple;
  rep->elements = std::move(elements);
  return Type(std::move(rep));
}

Type::Kind Type::kind() const {
  return rep_->kind;
}

bool Type::IsPrimitive() const {
  return rep_->kind == Kind::kString || rep_->kind == Kind::kNumber || rep_->kind == Kind::kBool;
}

bool Type::IsCollection() const {
  return rep_->kind == Kind::kList || rep_->kind == Kind::kSet || rep_->kind == Kind::kMap;
}

// The kind test must come before front(), because a primitive or object has an empty `elements`,
// where front() is undefined. A tuple also gets the dynamic placeholder, since it has no single
// element type.
const Type& Type::element() const {
  if (IsCollection()) return rep_->elements.front();
  // Not a collection: answer something harmless instead of failing.
  static const Type* dynamic = new Type(Dynamic());
  return *dynamic;
}

// The reference points into the shared Rep, so it stays valid as long as some Type still holds
// that Rep. Other kinds get the shared empty map.
const std::map<std::string, Type>& Type::attributes() const {
  return rep_->kind == Kind::kObject ? rep_->attributes : NoAttributes();
}

// Answers for tuples only: the single element type of a list, set or map is not exposed here but
// through element().
const std::vector<Type>& Type::elements() const {
  return rep_->kind == Kind::kTuple ? rep_->elements : NoTypes();
}

// The pointer test is a shortcut; types built separately are compared by structure. Comparing the
// containers calls this operator again for each nested Type, so shared subtrees are skipped at
// every level.
bool Type::operator==(const Type& other) const {
  if (rep_ == other.rep_) return true;
  return rep_->kind == other.rep_->kind && rep_->elements == other.rep_->elements &&
         rep_->attributes == other.rep_->attributes;
}

namespace {

// Escapes quotes and control characters, and replaces invalid UTF-8 with the replacement
// character; the default error handler would throw instead.
void AppendJSONString(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes no whitespace, and object names come out sorted, so equal types give identical text. A
// list of objects with b: number and a: string becomes
// ["list",["object",{"a":"string","b":"number"}]].
void AppendTypeJSON(std::string& out, const Type& t) {
  switch (t.kind()) {
    case Type::Kind::kString:
      out += "\"string\"";
      return;
    case Type::Kind::kNumber:
      out += "\"number\"";
      return;
    case Type::Kind::kBool:
      out += "\"bool\"";
      return;
    case Type::Kind::kDynamic:
      out += "\"dynamic\"";
      return;
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap:
      out += t.kind() == Type::Kind::kList  ? "[\"list\","
             : t.kind() == Type::Kind::kSet ? "[\"set\","
                                            : "[\"map\",";
      AppendTypeJSON(out, t.element());
      out += ']';
      return;
    case Type::Kind::kObject: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, attr] : t.attributes()) {  // std::map: sorted byte-wise
        // The comma goes before every entry but the first, so an object without attributes gives
        // ["object",{}].
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, name);
        out += ':';
        AppendTypeJSON(out, attr);
      }
      out += "}]";
      return;
    }
    case Type::Kind::kTuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const Type& e : t.elements()) {
        if (!first) out += ',';
        first = false;
        AppendTypeJSON(out, e);
      }
      out += "]]";
      return;
    }
  }
}

}  // namespace

std::string Type::ToJSON() const {
  std::string out;
  AppendTypeJSON(out, *this);
  return out;
}

namespace internal {
namespace {

Error TypeError(const std::string& what) {
  return Error::New("invalid type: " + what);
}

// Calls itself for each nested type and stops at the first error, which is passed up unchanged, so
// the "invalid type: " prefix appears only once.
Result<Type> TypeFrom(const JSONNode& node) {
  using K = JSONNode::Kind;
  if (node.kind == K::kString) {
    if (node.text == "string") return Type::String();
    if (node.text == "number") return Type::Number();
    if (node.text == "bool") return Type::Bool();
    if (node.text == "dynamic") return Type::Dynamic();
    return TypeError("unknown primitive type \"" + node.text + "\"");
  }
  // The empty test has to come before items[0] is read.
  if (node.kind != K::kArray || node.items.empty() || node.items[0].kind != K::kString) {
    return TypeError("a type must be a string or an array starting with the kind");
  }
  const std::string& kind = node.items[0].text;
  // Counts the kind name as well, so ["list","string"] has n = 2. The checks on n below are also
  // what make reading items[1] and items[2] valid.
  const size_t n = node.items.size();
  if (kind == "list" || kind == "set" || kind == "map") {
    if (n != 2) return TypeError("\"" + kind + "\" takes exactly one element type");
    Result<Type> element = TypeFrom(node.items[1]);
    if (!element) return element;
    if (kind == "list") return Type::List(*element);
    if (kind == "set") return Type::Set(*element);
    return Type::Map(*element);
  }
  if (kind == "object") {
    // A third element lists optional attributes; it only matters to type
    // conversion in the host's language, so it is accepted and ignored.
    if (n != 2 && n != 3) return TypeError("\"object\" takes an attribute map");
    if (node.items[1].kind != K::kObject)
      return TypeError("object attributes must be a JSON object");
    if (n == 3 && node.items[2].kind != K::kArray) {
      return TypeError("optional object attributes must be an array");
    }
    std::map<std::string, Type> attrs;
    for (const auto& [name, sub] : node.items[1].members) {
      Result<Type> attr = TypeFrom(sub);
      if (!attr) return attr;
      // Should a name come up twice, the later type replaces the earlier one.
      attrs.insert_or_assign(name, *attr);
    }
    return Type::Object(std::move(attrs));
  }
  if (kind == "tuple") {
    if (n != 2 || node.items[1].kind != K::kArray) {
      return TypeError("\"tuple\" takes an array of element types");
    }
    std::vector<Type> elements;
    // An empty array is accepted and gives a tuple with no elements.
    for (const JSONNode& sub : node.items[1].items) {
      Result<Type> element = TypeFrom(sub);
      if (!element) return element;
      elements.push_back(*element);
    }
    return Type::Tuple(std::move(elements));
  }
  return TypeError("unknown type kind \"" + kind + "\"");
}

}  // namespace

// Gives code outside the unnamed namespace access to TypeFrom, for callers that already hold a
// parsed tree.
Result<Type> TypeFromJSONNode(const JSONNode& node) {
  return TypeFrom(node);
}

}  // namespace internal

// Malformed JSON returns the parser's own error, while well-formed JSON that does not describe a
// type returns one from TypeFrom. Optional attributes listed for an object are dropped, so ToJSON
// does not write them back.
Result<Type> Type::FromJSON(std::string_view json) {
  Result<internal::JSONNode> tree = internal::ParseJSONTree(json);
  if (!tree) return tree.error();
  return internal::TypeFromJSONNode(*tree);
}

// Names match the JSON notation except for the dynamic kind, which reads "dynamic value" here and
// "dynamic" there, so the result is not suited to building type JSON.
const char* KindName(Type::Kind kind) {
  switch (kind) {
    case Type::Kind::kString:
      return "string";
    case Type::Kind::kNumber:
      return "number";
    case Type::Kind::kBool:
      return "bool";
    case Type::Kind::kList:
      return "list";
    case Type::Kind::kSet:
      return "set";
    case Type::Kind::kMap:
      return "map";
    case Type::Kind::kObject:
      return "object";
    case Type::Kind::kTuple:
      return "tuple";
    case Type::Kind::kDynamic:
      return "dynamic value";
  }
  // Reached only if `kind` holds a number outside the enumeration.
  return "value";
}

}  // namespace tfsdk::schema
