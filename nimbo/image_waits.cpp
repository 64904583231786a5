#include "nimbo/image_waits.h"

#include <chrono>
#include <utility>

#include "nimbo/resource_nimbo_server.h"

namespace nimbo {

tfsdk::schema::StateChangeConf imageWait(const tfsdk::schema::ResourceData& d,
                                         const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh) {
  tfsdk::schema::StateChangeConf conf;
  conf.Pending = pending;
  conf.Target = {target};
  conf.Refresh = std::move(refresh);
  conf.Timeout = std::chrono::minutes(60);
  conf.Delay = std::chrono::seconds(10);
  conf.MinTimeout = std::chrono::seconds(3);
  conf.NotFoundChecks = 60;
  conf.Clock = serverWaitClock();
  conf.Stop = d.StopToken();
  return conf;
}

}  // namespace nimbo
