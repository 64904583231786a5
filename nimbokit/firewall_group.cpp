#include "nimbokit/not_found.h"
#include "nimbokit/firewall_group.h"

#include "nimbokit/create_reply.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

Values ByGroup(const std::string& group_id) {
  Values v;
  v.Add("FIREWALLGROUPID", group_id);
  return v;
}

}  // namespace

tfsdk::Result<FirewallGroup> FireWallGroupServiceHandler::Create(
    const Context& ctx, const std::string& description) const {
  Values form;
  form.Add("description", description);
  // The description argument is not copied into the result. Apart from the ID, the returned group
  // holds what the reply decoded to, or default values where it gave nothing usable.
  return CreateRecord(*client, ctx, "/v1/firewall/group_create", form, "FIREWALLGROUPID",
                      &FirewallGroup::FirewallGroupID);
}

tfsdk::Error FireWallGroupServiceHandler::Delete(const Context& ctx,
                                                 const std::string& group_id) const {
  return ops::Change(*client, ctx, "/v1/firewall/group_delete", ByGroup(group_id));
}

tfsdk::Result<std::vector<FirewallGroup>> FireWallGroupServiceHandler::List(
    const Context& ctx) const {
  return ops::GetKeyedList<FirewallGroup>(*client, ctx, "/v1/firewall/group_list");
}

tfsdk::Result<FirewallGroup> FireWallGroupServiceHandler::Get(const Context& ctx,
                                                              const std::string& group_id) const {
  auto keyed = ops::Get<json::Keyed<FirewallGroup>>(*client, ctx, "/v1/firewall/group_list",
                                                    ByGroup(group_id));
  if (!keyed) return MarkNotFound(keyed.error(), "not found", Wording::kContains);
  const FirewallGroup* last = keyed->Last();
  return last == nullptr ? FirewallGroup{} : *last;
}

tfsdk::Error FireWallGroupServiceHandler::ChangeDescription(const Context& ctx,
                                                            const std::string& group_id,
                                                            const std::string& description) const {
  Values form = ByGroup(group_id);
  form.Add("description", description);
  return ops::Change(*client, ctx, "/v1/firewall/group_set_description", form);
}

}  // namespace nimbokit
