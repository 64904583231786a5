#include "nimbo/image_waits.h"

#include <utility>

#include "nimbo/server_common.h"

namespace nimbo {

nimbokit::Context requestContext(const ResourceData& d) {
  return callContext(d);
}

Schema imageAttribute(ValueType type, ImageAttr kind) {
  return Schema{
      .Type = type,
      .Required = kind == ImageAttr::kRequiredNew,
      .Optional = kind == ImageAttr::kOptionalNew,
      .Computed = kind == ImageAttr::kComputed,
      .ForceNew = kind != ImageAttr::kComputed,
  };
}

tfsdk::schema::StateChangeConf imageWait(const ResourceData& d, const std::string& target,
                                         const std::vector<std::string>& pending,
                                         tfsdk::schema::StateRefreshFunc refresh) {
  return serverWait(d, target, pending, std::move(refresh));
}

}  // namespace nimbo
