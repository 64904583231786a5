// For the files not yet written in the one style (the server and
// bare-metal server data sources, several resources): the filter block and
// selection steps under this header's old name, and the two schema
// builders they still call. New code includes nimbo/data_source_filters.h
// and declares its attributes with designated initializers.
#pragma once

#include <string>
#include <utility>

#include "nimbo/data_source_filters.h"

namespace nimbo {

// A computed attribute of the given kind; for a list, its element kind.
inline Schema computedAttribute(ValueType type, std::string description = "") {
  return Schema{.Type = type, .Computed = true, .Description = std::move(description)};
}
inline Schema computedList(ValueType element, std::string description = "") {
  return Schema{.Type = ValueType::kList,
                .Computed = true,
                .Elem = elemOf(element),
                .Description = std::move(description)};
}

}  // namespace nimbo
