// Adopting an imported object's unread inputs (Resource::UnreadInputs).
//
// An import marks the object in its private data, which the host keeps and
// hands back to every read, plan and apply of that object until an apply
// replaces it. While marked, planning and applying compare against the
// stored object with the configured values of the unread inputs filled in.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The private data of a freshly imported object (empty when the resource
// has no unread inputs: nothing to adopt).
std::string ImportedPrivate(const Resource& resource);
bool IsImportedPrivate(const std::string& private_data);

// `prior` with each unread input that it holds as null taken from `target`
// (the configuration or the planned object), where that value is known and
// not null, and each equivalent input taken from `target` where the two are
// equivalent.
Value AdoptUnreadInputs(const Resource& resource, const Value& prior, const Value& target);

}  // namespace tfsdk::schema
