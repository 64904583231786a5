// The type both fuzz targets decode with: an object holding every kind, a
// set of nested objects and a dynamic slot, so that inputs reach every
// branch of the decoders.
#pragma once

#include <cstdlib>

#include "tfsdk/schema/value.h"

namespace tfsdk::schema::fuzz {

inline const Type& FuzzType() {
  static const Type* type = new Type(Type::Object({
      {"id", Type::String()},
      {"count", Type::Number()},
      {"on", Type::Bool()},
      {"tags", Type::Map(Type::String())},
      {"ports", Type::List(Type::Number())},
      {"filter", Type::Set(Type::Object({{"name", Type::String()},
                                         {"values", Type::List(Type::String())},
                                         {"meta", Type::Map(Type::Dynamic())}}))},
      {"pair", Type::Tuple({Type::String(), Type::Number()})},
      {"extra", Type::Dynamic()},
  }));
  return *type;
}

// A broken property is a finding: stop with a crash the fuzzer records.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace tfsdk::schema::fuzz
