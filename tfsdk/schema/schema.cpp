/*
 * Turns provider-written schemas into the host's types and wire schemas, and supplies the zero
 * values that stand for unset attributes. Lowering starts at a resource or provider entry point
 * and walks the schema map, sending each entry to a nested block or to a plain attribute; blocks
 * recurse into their own maps. Whether an entry is a block is decided in one place, while its type
 * comes from a separate recursion that also covers blocks. Nothing is cached, so each call
 * rebuilds its result.
 */
#include "tfsdk/schema/schema.h"

#include <algorithm>

#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/resource.h"

namespace tfsdk::schema {

// The element is held through a shared pointer to const, so copies of the enclosing Schema share
// it instead of duplicating the tree.
Elem ElemSchema(Schema element) {
  return std::make_shared<const Schema>(std::move(element));
}

Elem ElemResource(Resource nested) {
  return std::make_shared<const Resource>(std::move(nested));
}

// A map is turned away even when its Elem is a Resource, so it lowers as an attribute. An empty
// Resource pointer also gives nullptr.
const Resource* NestedResource(const Schema& s) {
  if (s.Type != ValueType::kList && s.Type != ValueType::kSet) return nullptr;
  if (auto* r = std::get_if<std::shared_ptr<const Resource>>(&s.Elem)) return r->get();
  return nullptr;
}

bool IsNestedResource(const Schema& s) {
  return NestedResource(s) != nullptr;
}

// A computed-only list of a Resource is not a block: it lowers to an attribute whose type is a
// list of objects. With Optional also set it is a block again.
bool IsBlock(const Schema& s) {
  return IsNestedResource(s) && !(s.Computed && !s.Optional);
}

namespace {

// An absent Elem or an empty pointer falls through to string.
Type ElementType(const Schema& s) {
  if (auto* e = std::get_if<std::shared_ptr<const Schema>>(&s.Elem)) {
    if (*e) return AttributeType(**e);
  }
  if (auto* r = std::get_if<std::shared_ptr<const Resource>>(&s.Elem)) {
    // Maps of nested resources hold strings.
    if (*r && s.Type != ValueType::kMap) return ObjectType((*r)->Schema);
  }
  return Type::String();
}

}  // namespace

Type AttributeType(const Schema& s) {
  switch (s.Type) {
    case ValueType::kString:
      return Type::String();
    case ValueType::kInt:
    case ValueType::kFloat:
      return Type::Number();
    case ValueType::kBool:
      return Type::Bool();
    case ValueType::kList:
      return Type::List(ElementType(s));
    case ValueType::kSet:
      return Type::Set(ElementType(s));
    case ValueType::kMap:
      return Type::Map(ElementType(s));
  }
  return Type::String();
}

// Recurses through objects and tuples; a dynamic type has no zero of its own and gives null.
Value ZeroValue(const Type& type) {
  switch (type.kind()) {
    case Type::Kind::kString:
      return Value::String("");
    case Type::Kind::kNumber:
      return Value::Int(0);
    case Type::Kind::kBool:
      return Value::Bool(false);
    case Type::Kind::kList:
      return Value::List(type.element(), {});
    case Type::Kind::kSet:
      return Value::Set(type.element(), {});
    case Type::Kind::kMap:
      return Value::Map(type.element(), {});
    case Type::Kind::kObject: {
      std::map<std::string, Value> attrs;
      for (const auto& [name, t] : type.attributes()) attrs.emplace(name, ZeroValue(t));
      return Value::Object(type, std::move(attrs));
    }
    case Type::Kind::kTuple: {
      std::vector<Value> elems;
      for (const auto& t : type.elements()) elems.push_back(ZeroValue(t));
      return Value::Tuple(type, std::move(elems));
    }
    case Type::Kind::kDynamic:
      break;
  }
  return Value::Null(type);
}

// Null and unknown are tested first because the accessors below need an actual value. An object is
// never zero, even with all its attributes zero, so a list holding one such object counts as set.
bool IsZero(const Value& v) {
  if (v.IsNull() || v.IsUnknown()) return true;
  switch (v.type().kind()) {
    case Type::Kind::kString:
      return v.AsString().empty();
    case Type::Kind::kNumber:
      return v.AsNumber() == Number::FromInt(0);
    case Type::Kind::kBool:
      return !v.AsBool();
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kMap:
    case Type::Kind::kTuple:
      return v.Length() == 0;
    case Type::Kind::kObject:
    case Type::Kind::kDynamic:
      return false;
  }
  return false;
}

// ---- lowering ----

SchemaMap WithImplicitId(const SchemaMap& schema, const std::string& description) {
  // A schema that declares its own "id" keeps it unchanged.
  SchemaMap out = schema;
  if (!out.count("id")) {
    Schema id;
    id.Type = ValueType::kString;
    id.Optional = true;
    id.Computed = true;
    id.Description = description;
    out.emplace("id", std::move(id));
  }
  return out;
}

Type ObjectType(const SchemaMap& schema) {
  std::map<std::string, Type> attrs;
  for (const auto& [name, s] : schema) attrs.emplace(name, AttributeType(s));
  return Type::Object(std::move(attrs));
}

bool WireComputed(const Schema& s) {
  return s.Computed || s.Default.has_value() || static_cast<bool>(s.DefaultFunc);
}

namespace {

// Declared ahead because LowerNested and LowerBlock call each other.
WireBlock LowerBlock(const SchemaMap& schema, bool provider);

WireAttribute LowerAttribute(const std::string& name, const Schema& s, bool provider) {
  WireAttribute a;
  a.name = name;
  a.type_json = AttributeType(s).ToJSON();
  a.description = s.Description;
  a.sensitive = s.Sensitive;
  a.write_only = s.WriteOnly;
  a.required = s.Required;
  a.optional = s.Optional;
  a.computed = s.Computed;
  a.force_new = s.ForceNew;
  if (provider) {
    // A required argument with an environment default may be left out.
    if (s.Required && s.DefaultFunc) {
      // The function runs during lowering, so the answer depends on the environment at that
      // moment. No value keeps the argument required; an error makes it optional and is not
      // reported from here.
      auto d = s.DefaultFunc();
      if (!d.ok() || d->has_value()) {
        a.required = false;
        a.optional = true;
      }
    }
    if (s.Required && s.Default) {
      a.required = false;
      a.optional = true;
    }
  } else if (s.Default || s.DefaultFunc) {
    // Computed lets the plan hold the default where the configuration has null; the host refuses
    // such a difference on an attribute that is not computed.
    a.required = false;
    a.optional = true;
    a.computed = true;
  }
  // An attribute with no flag left becomes optional, and a required one loses the other two, so
  // the host never gets a contradictory set.
  if (!a.required && !a.optional && !a.computed) a.optional = true;
  if (a.required) a.optional = a.computed = false;
  return a;
}

WireNestedBlock LowerNested(const std::string& name, const Schema& s, const Resource& r,
                            bool provider) {
  WireNestedBlock b;
  b.type_name = name;
  b.block = LowerBlock(r.Schema, provider);
  b.block.description = s.Description;
  b.nesting =
      s.Type == ValueType::kSet ? WireNestedBlock::Nesting::kSet : WireNestedBlock::Nesting::kList;
  b.min_items = std::max(0, s.MinItems);
  b.max_items = std::max(0, s.MaxItems);
  b.force_new = s.ForceNew;
  // Required with MinItems 0 asks for 1 block; Optional with MinItems 2 sends 0. The last step
  // caps the minimum at a non-zero maximum: 3 with a maximum of 2 becomes 2.
  if (s.Required && b.min_items == 0) b.min_items = 1;
  if (s.Optional) b.min_items = 0;  // counts are checked by our own validation
  if (b.max_items > 0 && b.min_items > b.max_items) b.min_items = b.max_items;
  return b;
}

WireBlock LowerBlock(const SchemaMap& schema, bool provider) {
  WireBlock block;
  for (const auto& [name, s] : schema) {
    if (IsBlock(s)) {
      // IsBlock holds only when NestedResource is non-null, which makes the dereference valid.
      block.block_types.push_back(LowerNested(name, s, *NestedResource(s), provider));
    } else {
      block.attributes.push_back(LowerAttribute(name, s, provider));
    }
  }
  return block;
}

}  // namespace

WireSchema LowerResource(const Resource& resource) {
  WireSchema w;
  w.version = std::max(0, resource.SchemaVersion);
  // The implicit id is added at the top level only; nested blocks are lowered as declared.
  w.block = LowerBlock(WithImplicitId(resource.Schema, resource.IdDescription), false);
  w.block.description = resource.Description;
  return w;
}

WireSchema LowerProvider(const SchemaMap& schema) {
  WireSchema w;
  // Provider configuration gets no implicit id, and its defaults do not make attributes computed.
  w.block = LowerBlock(schema, true);
  return w;
}

}  // namespace tfsdk::schema
