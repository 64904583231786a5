/*
 * Fetches the application catalogue as a plain list, in which AppID tells the records apart.
 */
#include "nimbokit/applications.h"

#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<std::vector<Application>> ApplicationServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Application>(*client, ctx, "/v1/app/list");
}

}  // namespace nimbokit
