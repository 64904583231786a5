/*
 * Each validator returns a ValidationResult holding at most one error, and lets null and unknown
 * values through without one. NoZeroValues judges the value directly, while StringValidator wraps
 * a string check in a closure that owns it.
 */
#include "tfsdk/schema/validators.h"


namespace tfsdk::schema {



ValidationResult NoZeroValues(const Value& value, const std::string& key) {
  ValidationResult r;
  if (value.IsNull() || value.IsUnknown()) return r;
  switch (value.type().kind()) {
    case Type::Kind::kString:
      if (value.AsString().empty()) {
        r.Errors.push_back(Error::New(Quote(key) + " must not be empty, got \"\""));
      }
      break;
    case Type::Kind::kNumber:
      if (value.AsNumber() == Number::FromInt(0)) {
        r.Errors.push_back(Error::New(Quote(key) + " must not be zero, got 0"));
      }
      break;
    // Bools and collections pass, so false and an empty list are accepted.
    default:
      break;
  }
  return r;
}

ValidateFunc StringValidator(
    std::function<Error(const std::string& value, const std::string& key)> check) {
  return [check = std::move(check)](const Value& value, const std::string& key) {
    ValidationResult r;
    if (value.IsNull() || value.IsUnknown()) return r;
    // The kind is tested first because AsString on another kind would hand the check an empty
    // string.
    if (value.type().kind() != Type::Kind::kString) {
      r.Errors.push_back(Error::New("expected type of " + key + " to be string"));
      return r;
    }
    if (Error e = check(value.AsString(), key)) r.Errors.push_back(e);
    return r;
  };
}

}  // namespace tfsdk::schema
