// How schemas travel to the host, and the object types they imply.
//
// Rules: int and float attributes are numbers; every resource and data
// source gets an implicit `id` attribute (string, optional and computed)
// unless it defines one; lists and sets of a nested Resource are nested
// blocks (LIST/SET with min/max items), except computed-only ones, which
// are attributes of list/set-of-object type; a provider attribute that is
// Required but has a DefaultFunc yielding a value (or an error) now is sent
// as optional (an environment default); a resource attribute with a Default
// or a DefaultFunc is sent as optional and computed, so that planning the
// default is a valid plan.
//
// Thread safety: pure functions.
#pragma once

#include "tfsdk/schema/provider_server.h"
#include "tfsdk/schema/resource.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// The schema with the implicit `id` attribute added (when missing), described
// by `description`.
SchemaMap WithImplicitId(const SchemaMap& schema, const std::string& description = "");

// The object type of a block: one attribute per Schema, nested blocks as
// lists/sets of objects.
Type ObjectType(const SchemaMap& schema);

// True when the attribute is sent as computed (Computed, or has a default).
bool WireComputed(const Schema& s);

WireSchema LowerResource(const Resource& resource);  // adds the implicit id
WireSchema LowerProvider(const SchemaMap& schema);

}  // namespace tfsdk::schema
