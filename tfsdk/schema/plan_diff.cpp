/*
 * Keeps a copy of the planned attributes that SetNewComputed edits, and references to the schema,
 * prior and config it compares with, so those must live as long as the PlanDiff does. Edits show
 * at once in Get and HasChange, and Planned builds the final object from the copy.
 */
#include "tfsdk/schema/plan_diff.h"

#include "tfsdk/schema/lowering.h"
#include "tfsdk/schema/object_util.h"

namespace tfsdk::schema {

PlanDiff::PlanDiff(const SchemaMap& schema, const Value& prior, const Value& planned,
                   const Value& config)
    : schema_(schema), prior_(prior), config_(config), type_(planned.type()) {
  planned_ = planned.Attributes();
}

const Value& PlanDiff::Get(const std::string& name) const {
  auto it = planned_.find(name);
  if (it != planned_.end()) return it->second;
  static const Value missing;
  return missing;
}

const Value& PlanDiff::GetOld(const std::string& name) const {
  return AttrOf(prior_, name);
}

const Value& PlanDiff::GetConfig(const std::string& name) const {
  return AttrOf(config_, name);
}

bool PlanDiff::HasChange(const std::string& name) const {
  const Value& planned = Get(name);
  return !planned.IsWhollyKnown() || !(planned == GetOld(name));
}

Error PlanDiff::SetNewComputed(const std::string& name) {
  auto s = schema_.find(name);
  // The id is refused even though it may be computed, so an update can never plan it unknown
  // through this call.
  if (s == schema_.end() || name == "id" || !WireComputed(s->second)) {
    return Error::New("cannot plan \"" + name + "\" unknown: it is not a computed attribute");
  }
  if (!GetConfig(name).IsNull()) {
    return Error::New("cannot plan \"" + name + "\" unknown: the configuration sets it");
  }
  planned_[name] = Value::Unknown(AttributeType(s->second));
  return {};
}

Value PlanDiff::Planned() const {
  return Value::Object(type_, planned_);
}

}  // namespace tfsdk::schema
