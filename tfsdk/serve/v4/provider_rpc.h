// The old host's provider service ("Plugin") as gob structures: decoding
// the arguments into the translation layer's shapes and encoding its
// answers, one handler per dispensed provider instance.
//
// Thread safety: the handler may be called concurrently (it only reads its
// arguments and calls the thread-safe ProviderV4).
#pragma once

#include <memory>

#include "tfsdk/serve/v4/netrpc.h"
#include "tfsdk/serve/v4/translate.h"

namespace tfsdk::serve::v4 {

// Conversions of the core structures (exposed for tests).
InstanceState StateFromGob(const gob::Value& v);
InstanceDiff DiffFromGob(const gob::Value& v);
gob::Value StateToGob(const InstanceState& s);
gob::Value DiffToGob(const InstanceDiff& d);
gob::TypeRef InstanceStateType();
gob::TypeRef InstanceDiffType();

// Answers "Plugin.<Method>" calls with `provider`.
RpcHandler ProviderHandler(std::shared_ptr<ProviderV4> provider);

}  // namespace tfsdk::serve::v4
