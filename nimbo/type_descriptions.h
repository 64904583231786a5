// One line about every resource and data-source type, as the host shows it
// in `terraform providers schema -json` and the docs repeat it. A type that
// declares its own Description keeps it.
//
// Thread safety: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tfsdk/schema/provider.h"

namespace nimbo {

// The description of a resource (`resource` true) or data-source type, or
// "" for a name this provider does not know.
std::string typeDescription(std::string_view type_name, bool resource);

// What the implicit `id` attribute of a resource or data-source type holds
// (the framework adds that attribute, so the docs take its text from here),
// or "" for a name this provider does not know.
std::string idDescription(std::string_view type_name, bool resource);

// Sets the Description of each named attribute of `schema`; names that the
// schema does not hold are left out (the test that every attribute has a
// description finds the attribute a misspelt name missed).
void describeAttributes(
    tfsdk::schema::SchemaMap& schema,
    std::initializer_list<std::pair<std::string_view, std::string_view>> descriptions);

// Fills the empty Description and IdDescription of every registered type.
void describeTypes(tfsdk::schema::Provider& provider);

}  // namespace nimbo
