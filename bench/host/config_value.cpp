/*
 * Encodes a provider configuration as one msgpack map that follows the schema. ConfigMsgpack
 * rejects unknown names, then packs attributes through PackPrimitive and blocks through
 * PackNested, which calls PackEmptyBlock for groups and so recurses. Success leaves error
 * untouched, so a caller that tests it must pass it in empty.
 */
#include "bench/host/config_value.h"

#include <msgpack.hpp>

#include <cstdlib>

namespace bench {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

bool PackPrimitive(Packer& pk, const std::string& type_json, const std::string& text) {
  // Types arrive as JSON text, so the quotes are part of the comparison; a list type, being a JSON
  // array, falls through to false.
  if (type_json == "\"string\"") {
    pk.pack(text);
  } else if (type_json == "\"number\"") {
    char* end = nullptr;
    // Whole numbers are tried first: "42" packs as an integer, while "2.5" stops strtoll at the
    // dot and goes on to strtod.
    long long whole = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == '\0') {
      pk.pack(whole);
      return true;
    }
    double number = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    pk.pack(number);
  } else if (type_json == "\"bool\"") {
    if (text != "true" && text != "false") return false;
    pk.pack(text == "true");
  } else {
    return false;
  }
  return true;
}

void PackEmptyBlock(Packer& pk, const tfplugin5::Schema::Block& block);

void PackNested(Packer& pk, const tfplugin5::Schema::NestedBlock& nested) {
  using Mode = tfplugin5::Schema::NestedBlock;
  switch (nested.nesting()) {
    case Mode::LIST:
    case Mode::SET:
      pk.pack_array(0);
      break;
    case Mode::MAP:
      pk.pack_map(0);
      break;
    // A group is written as a present object, with its attributes spelled out as nulls.
    case Mode::GROUP:
      PackEmptyBlock(pk, nested.block());
      break;
    default:
      pk.pack_nil();
  }
}

void PackEmptyBlock(Packer& pk, const tfplugin5::Schema::Block& block) {
  // The map header states its entry count up front, so it must equal the pairs packed below.
  pk.pack_map(static_cast<uint32_t>(block.attributes_size() + block.block_types_size()));
  for (const auto& attr : block.attributes()) {
    pk.pack(attr.name());
    pk.pack_nil();
  }
  for (const auto& nested : block.block_types()) {
    pk.pack(nested.type_name());
    PackNested(pk, nested);
  }
}

}  // namespace

std::string ConfigMsgpack(const tfplugin5::Schema::Block& block,
                          const std::map<std::string, std::string>& values, std::string& error) {
  // Checked first because the packing loop walks the schema and would silently skip a name it
  // lacks.
  for (const auto& [name, text] : values) {
    bool known = false;
    for (const auto& attr : block.attributes()) known = known || attr.name() == name;
    if (!known) {
      error = "the provider has no attribute " + name;
      return "";
    }
  }
  msgpack::sbuffer buffer;
  Packer pk(buffer);
  pk.pack_map(static_cast<uint32_t>(block.attributes_size() + block.block_types_size()));
  for (const auto& attr : block.attributes()) {
    pk.pack(attr.name());
    auto it = values.find(attr.name());
    if (it == values.end()) {
      pk.pack_nil();
    } else if (!PackPrimitive(pk, attr.type(), it->second)) {
      error = "cannot give " + attr.name() + " of type " + attr.type() + " the value given";
      return "";
    }
  }
  for (const auto& nested : block.block_types()) {
    pk.pack(nested.type_name());
    PackNested(pk, nested);
  }
  return std::string(buffer.data(), buffer.size());
}

}  // namespace bench
