// Ready-made attribute validators and the helpers to write new ones.
//
// Thread safety: every function here is pure; the validators they return
// may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tfsdk/quote.h"
#include "tfsdk/schema/schema.h"

namespace tfsdk::schema {

// Refuses the zero value of the attribute's kind. Messages:
//   strings: "<key>" must not be empty, got ""
//   numbers: "<key>" must not be zero, got 0
// (the key double-quoted as Quote writes it).
ValidationResult NoZeroValues(const Value& value, const std::string& key);

// Builds a validator for string attributes from a check that returns an
// empty Error or the one error to report. Values of other kinds are refused
// with "expected type of <key> to be string".
ValidateFunc StringValidator(
    std::function<Error(const std::string& value, const std::string& key)> check);

// The "%q" form of a string (tfsdk/quote.h).
using tfsdk::Quote;

}  // namespace tfsdk::schema
