/*
 * Translates between the schema layer's plain structs and the tfplugin5 protobuf messages.
 * Requests come in through the FromProto overloads, which copy fields as they are; replies go out
 * through the ToProto overloads, which repair text to valid UTF-8 on the way. The schema overloads
 * nest: a response converts its schemas, a schema its block, and a block its attributes and nested
 * blocks. Repeated fields are appended to, so the message passed in should start out empty.
 */
#include "tfsdk/serve/convert.h"

#include "tfsdk/schema/msgpack_utf8.h"
#include "tfsdk/utf8.h"

namespace tfsdk::serve {

// Protobuf string fields must hold valid UTF-8, and a bad byte from a provider's text could make
// the whole message unreadable to the host.
std::string ValidText(std::string_view text) {
  return IsValidUTF8(text) ? std::string(text) : ToValidUTF8(text);
}

namespace {

// Declared ahead because blocks and nested blocks convert each other recursively.
void ToProto(const schema::WireBlock& block, tfplugin5::Schema::Block* out);

void ToProto(const schema::WireAttribute& attr, tfplugin5::Schema::Attribute* out) {
  out->set_name(ValidText(attr.name));
  out->set_type(ValidText(attr.type_json));
  out->set_description(ValidText(attr.description));
  out->set_description_kind(tfplugin5::PLAIN);
  out->set_required(attr.required);
  out->set_optional(attr.optional);
  out->set_computed(attr.computed);
  out->set_sensitive(attr.sensitive);
  out->set_deprecated(attr.deprecated);
  // Hosts before the flag existed skip the field; validation refuses a
  // configured value for them.
  out->set_write_only(attr.write_only);
}

tfplugin5::Schema::NestedBlock::NestingMode ToProto(schema::WireNestedBlock::Nesting nesting) {
  using N = schema::WireNestedBlock::Nesting;
  using P = tfplugin5::Schema::NestedBlock;
  // Without a default case, a compiler that checks switches can point out an enumerator added
  // later. An invalid or unlisted value ends as INVALID.
  switch (nesting) {
    case N::kSingle:
      return P::SINGLE;
    case N::kList:
      return P::LIST;
    case N::kSet:
      return P::SET;
    case N::kMap:
      return P::MAP;
    case N::kGroup:
      return P::GROUP;
    case N::kInvalid:
      break;
  }
  return P::INVALID;
}

void ToProto(const schema::WireNestedBlock& nested, tfplugin5::Schema::NestedBlock* out) {
  out->set_type_name(ValidText(nested.type_name));
  ToProto(nested.block, out->mutable_block());
  out->set_nesting(ToProto(nested.nesting));
  out->set_min_items(nested.min_items);
  out->set_max_items(nested.max_items);
}

void ToProto(const schema::WireBlock& block, tfplugin5::Schema::Block* out) {
  // The block's own version stays 0; the schema's real version is set on the enclosing Schema
  // message.
  out->set_version(0);
  for (const auto& attr : block.attributes) ToProto(attr, out->add_attributes());
  for (const auto& nested : block.block_types) ToProto(nested, out->add_block_types());
  out->set_description(ValidText(block.description));
  out->set_description_kind(tfplugin5::PLAIN);
  out->set_deprecated(block.deprecated);
}

}  // namespace

schema::DynamicValue FromProto(const tfplugin5::DynamicValue& value) {
  // Both encodings are carried over, and either may be empty; choosing between them is left to the
  // reader of the struct.
  return schema::DynamicValue{value.msgpack(), value.json()};
}

schema::RawState FromProto(const tfplugin5::RawState& raw) {
  schema::RawState out;
  out.json = raw.json();
  // The protobuf map has no fixed order, which does not matter as the entries are inserted by key.
  for (const auto& [key, value] : raw.flatmap()) out.flatmap.emplace(key, value);
  return out;
}

schema::ClientCapabilities FromProto(const tfplugin5::ClientCapabilities& client) {
  schema::ClientCapabilities out;
  out.write_only_attributes_allowed = client.write_only_attributes_allowed();
  return out;
}

void ToProto(const schema::DynamicValue& value, tfplugin5::DynamicValue* out) {
  // The host reads the strings in values as UTF-8 text. JSON syntax is
  // ASCII, so an invalid byte in JSON text can only be inside a string.
  if (!value.msgpack.empty()) {
    // MessagePack strings carry a length prefix, so a repair that changes a string's size must
    // rewrite the prefix as well. Running ValidText over the raw bytes would corrupt the encoding.
    // When both forms are present, this one wins.
    out->set_msgpack(schema::ToValidUTF8Msgpack(value.msgpack));
  } else if (!value.json.empty()) {
    out->set_json(ValidText(value.json));
  } else {
    // The single byte 0xc0 is MessagePack's nil, so a value with neither encoding reaches the host
    // as null and not as an undecodable empty message.
    out->set_msgpack(std::string(1, '\xc0'));
  }
}

void ToProto(const schema::AttributePath& path, tfplugin5::AttributePath* out) {
  using Kind = schema::AttributePathStep::Kind;
  for (const auto& step : path) {
    auto* s = out->add_steps();
    // The step's fields are alternatives, so the kind decides which one is set; a string key
    // travels in the same name member as an attribute name.
    switch (step.kind) {
      case Kind::kAttributeName:
        s->set_attribute_name(ValidText(step.name));
        break;
      case Kind::kElementKeyString:
        s->set_element_key_string(ValidText(step.name));
        break;
      case Kind::kElementKeyInt:
        s->set_element_key_int(step.index);
        break;
    }
  }
}

void ToProto(const schema::Diagnostics& diags,
             google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out) {
  for (const auto& diag : diags) {
    auto* d = out->Add();
    // Whatever is not a warning goes out as an error, so an unexpected severity is not played
    // down.
    d->set_severity(diag.severity == schema::Diagnostic::Severity::kWarning
                        ? tfplugin5::Diagnostic::WARNING
                        : tfplugin5::Diagnostic::ERROR);
    d->set_summary(ValidText(diag.summary));
    d->set_detail(ValidText(diag.detail));
    // Calling mutable_attribute creates the field, so it is skipped for a diagnostic without a
    // position, leaving the path unset.
    if (!diag.attribute.empty()) ToProto(diag.attribute, d->mutable_attribute());
  }
}

void ToProto(const schema::WireSchema& schema, tfplugin5::Schema* out) {
  out->set_version(schema.version);
  ToProto(schema.block, out->mutable_block());  // the host needs a block, even empty
}

void ToProto(const schema::GetSchemaResponse& resp, tfplugin5::GetProviderSchema::Response* out) {
  ToProto(resp.provider, out->mutable_provider());
  // Generic over both map types, so resources and data sources share it. Indexing the protobuf map
  // creates the entry, which is then filled in place.
  auto entries = [](const auto& from, auto* to) {
    for (const auto& [name, schema] : from) {
      ToProto(schema, &(*to)[ValidText(name)]);
    }
  };
  entries(resp.resource_schemas, out->mutable_resource_schemas());
  entries(resp.data_source_schemas, out->mutable_data_source_schemas());
  ToProto(resp.diagnostics, out->mutable_diagnostics());
  auto* caps = out->mutable_server_capabilities();
  caps->set_plan_destroy(resp.plan_destroy);
  caps->set_get_provider_schema_optional(resp.get_provider_schema_optional);
}

}  // namespace tfsdk::serve
