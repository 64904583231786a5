#include "nimbokit/iso.h"

#include <charconv>
#include <utility>

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<ISO> ISOServiceHandler::CreateFromURL(const Context& ctx,
                                                    const std::string& url) const {
  Values form;
  form.Add("url", url);
  auto created = PostCreate<ISO>(*Client, ctx, "/v1/iso/create_from_url", form, "ISOID");
  if (!created) return created.error();
  // An image is named by a positive whole number; other text names none.
  const std::string& id = created->id;
  ISO out = std::move(created->record);
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), out.ISOID);
  if (ec != std::errc() || end != id.data() + id.size() || out.ISOID <= 0) {
    return tfsdk::Error::New("the reply names no new object (no usable \"ISOID\"): " +
                             ShortenedText(created->body, 512));
  }
  return out;
}

tfsdk::Error ISOServiceHandler::Delete(const Context& ctx, int64_t id) const {
  Values form;
  form.Add("ISOID", std::to_string(id));
  return ops::Change(*Client, ctx, "/v1/iso/destroy", form);
}

tfsdk::Result<std::vector<ISO>> ISOServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<ISO>(*Client, ctx, "/v1/iso/list");
}

tfsdk::Result<std::vector<PublicISO>> ISOServiceHandler::GetPublicList(const Context& ctx) const {
  return ops::GetKeyedList<PublicISO>(*Client, ctx, "/v1/iso/list_public");
}

}  // namespace nimbokit
