// Attribute schemas as providers write them: one Schema per attribute or
// nested block, with the value kind, the flags, an optional default and an
// optional validation function. Declare them with designated initializers,
// flags by name and the description last:
//
//   {"size", {.Type = ValueType::kInt, .Optional = true, .Computed = true,
//             .ValidateFunc = NoZeroValues, .Description = "Size in GB."}}
//
// A schema map (attribute name -> Schema) describes one block: a resource,
// a data source, the provider configuration, or a nested block (a Schema of
// kind kList/kSet whose Elem is a Resource).
//
// Thread safety: schemas are plain values built at start-up and only read
// afterwards; the functions they hold must be safe to call from several
// threads at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The attribute kinds. kInt and kFloat both travel as numbers; an int
// attribute only accepts integral values.
enum class ValueType { kString, kInt, kFloat, kBool, kList, kSet, kMap };

struct Schema;
struct Resource;

// What a validation function reports: warnings and errors, each error's
// message shown to the user as it is.
struct ValidationResult {
  std::vector<std::string> Warnings;
  std::vector<Error> Errors;
};

// Checks one configured value (known and not null). `key` is the
// attribute's name ("type"), or for an attribute inside a nested block its
// dotted address ("filter.0.name").
using ValidateFunc = std::function<ValidationResult(const Value& value, const std::string& key)>;

// Computes a default: a value, no value (std::nullopt: no default), or an
// error. Called with no arguments; typically reads an environment variable.
using DefaultFunc = std::function<Result<std::optional<Value>>()>;

// The element of a list, set or map: nothing (strings), an element Schema,
// or a nested Resource (a nested block for lists and sets). Build it with
// ElemSchema() / ElemResource() (declared in resource.h).
using Elem =
    std::variant<std::monostate, std::shared_ptr<const Schema>, std::shared_ptr<const Resource>>;

struct Schema {
  ValueType Type = ValueType::kString;
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool ForceNew = false;   // a change replaces the object
  bool Sensitive = false;  // hidden by the host in its output
  // Never stored: the host keeps the value in the configuration only, every
  // planned and stored object holds null for it (the framework sees to
  // that), so callbacks read it with ResourceData::GetConfig. Only hosts
  // that say they allow write-only attributes accept a configured value;
  // validation refuses one from any other host. Not Computed, no default.
  bool WriteOnly = false;
  // Used when the configuration leaves the attribute null. Given as a value
  // of the attribute's kind (Value::String("x"), Value::Int(3), ...).
  std::optional<Value> Default;
  tfsdk::schema::DefaultFunc DefaultFunc;
  tfsdk::schema::ValidateFunc ValidateFunc;
  tfsdk::schema::Elem Elem;
  int MinItems = 0;  // lists and sets (attributes and blocks)
  int MaxItems = 0;  // 0: unlimited
  // What the host shows about the attribute (documentation, language
  // servers). Last, so that a designated initializer ends with it.
  std::string Description;
};

using SchemaMap = std::map<std::string, Schema>;

// The host's type of one attribute (ints and floats are numbers; lists,
// sets and maps of nested resources are collections of objects, except maps,
// which hold strings).
Type AttributeType(const Schema& s);

// True when the Schema is a list or set of a nested Resource.
bool IsNestedResource(const Schema& s);
// True when it is written as a nested block in configuration (a nested
// Resource list/set that is not computed-only).
bool IsBlock(const Schema& s);
// The nested Resource of a list/set, or nullptr.
const Resource* NestedResource(const Schema& s);

// The zero value of a type: "", 0, false, empty collections, an object whose
// attributes are zero values.
Value ZeroValue(const Type& type);
// True for null, unknown and the kind's zero value ("" / 0 / false / empty).
bool IsZero(const Value& v);

}  // namespace tfsdk::schema
