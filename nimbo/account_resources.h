// What the SSH key, startup script and user resources share.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "tfsdk/schema/resource_data.h"
#include "tfsdk/schema/schema.h"

namespace nimbo {

// The request context of a callback: requests stop waiting for their pause
// when the host stops.
inline nimbokit::Context callContext(const tfsdk::schema::ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

// A required string that must not be empty. The updates of these objects
// leave empty texts out (the service then keeps what it has), so an empty
// value could never be carried out; it is refused at validation instead.
tfsdk::schema::Schema requiredText();

// `text` with every occurrence of each non-empty secret replaced by "****",
// for messages that carry a service's reply.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace nimbo
