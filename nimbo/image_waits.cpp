/*
 * Holds the pieces that the image resources share, so that their requests, attributes and waits
 * behave alike. A resource builds its schema with imageAttribute, and passes its own refresh
 * function to imageWait to get a ready wait configuration.
 */
#include "nimbo/image_waits.h"

#include <chrono>
#include <utility>

#include "nimbo/resource_nimbo_server.h"

namespace nimbo {

nimbokit::Context requestContext(const tfsdk::schema::ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

tfsdk::schema::Schema imageAttribute(tfsdk::schema::ValueType type, ImageAttr kind) {
  tfsdk::schema::Schema s;
  s.Type = type;
  // The flags follow from kind alone: kOptionalNew gives Optional and ForceNew, while kComputed
  // gives Computed and no ForceNew.
  s.Required = kind == ImageAttr::kRequiredNew;
  s.Optional = kind == ImageAttr::kOptionalNew;
  s.Computed = kind == ImageAttr::kComputed;
  s.ForceNew = kind != ImageAttr::kComputed;
  return s;
}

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
  // Nothing has been polled yet; the caller starts the wait.
  return conf;
}

}  // namespace nimbo
