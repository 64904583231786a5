// PlanDiff: what a CustomizeDiff rule sees of an update plan, and the one
// change it may make to it.
//
// Get/GetOld/GetConfig return a top-level attribute's planned, stored and
// configured value as they are (null and unknown included). HasChange is
// true when the planned value differs from the stored one or is not known
// yet. SetNewComputed plans a computed attribute unknown; it fails for an
// attribute that is not computed or that the configuration sets.
//
// Thread safety: one PlanDiff belongs to one planning call.
#pragma once

#include <map>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

class PlanDiff {
 public:
  // `schema` must outlive this object; `prior`, `planned` and `config` are
  // objects of its type.
  PlanDiff(const SchemaMap& schema, const Value& prior, const Value& planned, const Value& config);

  const Value& Get(const std::string& name) const;
  const Value& GetOld(const std::string& name) const;
  const Value& GetConfig(const std::string& name) const;
  bool HasChange(const std::string& name) const;

  Error SetNewComputed(const std::string& name);

  // The plan with the changes made.
  Value Planned() const;

 private:
  const SchemaMap& schema_;
  const Value& prior_;
  const Value& config_;
  Type type_;
  std::map<std::string, Value> planned_;
};

}  // namespace tfsdk::schema
