/*
 * Gives image waits the settings of server waits by forwarding to serverWait, so a change there
 * alters both.
 */
#include "nimbo/image_waits.h"

#include <utility>

#include "nimbo/server_common.h"

namespace nimbo {

tfsdk::schema::StateChangeConf imageWait(const ResourceData& d, const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh) {
  return serverWait(d, target, pending, std::move(refresh));
}

}  // namespace nimbo
