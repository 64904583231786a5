// A provider configuration for Configure, built from the provider's own
// schema: the attributes given on the command line, every other attribute
// null and every nested block empty.
//
// Thread safety: plain functions.
#pragma once

#include <map>
#include <string>

#include "proto/tfplugin5.pb.h"

namespace bench {

// `values` maps attribute names of the top-level block to their text; a
// string, number or bool attribute takes it as that type. Returns the
// msgpack encoding, or an empty string with `error` set when a name is
// unknown or its type is not a primitive.
std::string ConfigMsgpack(const tfplugin5::Schema::Block& block,
                          const std::map<std::string, std::string>& values, std::string& error);

}  // namespace bench
