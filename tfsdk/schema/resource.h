// Resource and data-source definitions: the attribute schema and the
// callbacks the framework runs for the host's operations.
//
// A data source is a Resource with only Read. A Resource used as the Elem of
// a list/set Schema describes a nested block (only its Schema is used).
//
// Callbacks receive the resource's data (resource_data.h) and the provider's
// shared value (Meta), and return an empty Error on success. An error's
// message becomes the summary of the error the host shows, as it is.
//
// Thread safety: the host runs callbacks of different objects at the same
// time; a callback must be safe to run in parallel with any other. Each
// call gets its own ResourceData.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tfsdk/result.h"
#include "tfsdk/schema/schema.h"

namespace tfsdk::schema {

class ResourceData;

// The provider's shared value, made by Provider::ConfigureFunc and handed to
// every callback. Cast it back with std::static_pointer_cast.
using Meta = std::shared_ptr<void>;

using CrudFunc = std::function<Error(ResourceData& d, const Meta& meta)>;

struct Resource {
  SchemaMap Schema;
  // Recorded in state; a stored object with a newer version is refused.
  int SchemaVersion = 0;
  CrudFunc Create;
  CrudFunc Read;
  CrudFunc Update;  // may be empty when every attribute forces replacement
  CrudFunc Delete;
  // Pass-through import: the host's import ID becomes the resource ID and
  // the Read callback fills in the rest.
  bool Importer = false;
  std::string Description;
};

// Elem builders for Schema::Elem.
Elem ElemSchema(Schema element);
Elem ElemResource(Resource nested);

}  // namespace tfsdk::schema
