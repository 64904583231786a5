/*
 * Fetches the key's owner and rights with one GET, decoded into API.
 */
#include "nimbokit/api.h"

#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<API> APIServiceHandler::GetInfo(const Context& ctx) const {
  return ops::Get<API>(*client, ctx, "/v1/auth/info");
}

}  // namespace nimbokit
