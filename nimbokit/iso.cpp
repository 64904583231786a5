/*
 * Maps private and public ISO image operations to fixed service paths, sending changes as forms
 * and reading listings as keyed replies.
 */
#include "nimbokit/iso.h"

#include <utility>

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<ISO> ISOServiceHandler::CreateFromURL(const Context& ctx,
                                                    const std::string& url) const {
  Values form;
  form.Add("url", url);
  return CreateRecord(*Client, ctx, "/v1/iso/create_from_url", form, "ISOID", &ISO::ISOID);
}

tfsdk::Error ISOServiceHandler::Delete(const Context& ctx, int64_t id) const {
  Values form;
  // No range check happens here: zero or a negative ID is sent as given.
  form.Add("ISOID", std::to_string(id));
  return ops::Change(*Client, ctx, "/v1/iso/destroy", form);
}

tfsdk::Result<std::vector<ISO>> ISOServiceHandler::List(const Context& ctx) const {
  // The result carries no reply keys, so each record's ID comes from its own "ISOID" member.
  return ops::GetKeyedList<ISO>(*Client, ctx, "/v1/iso/list");
}

tfsdk::Result<std::vector<PublicISO>> ISOServiceHandler::GetPublicList(const Context& ctx) const {
  return ops::GetKeyedList<PublicISO>(*Client, ctx, "/v1/iso/list_public");
}

}  // namespace nimbokit
