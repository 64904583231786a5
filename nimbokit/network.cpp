/*
 * Turns private network operations into requests sent through a shared Client. Create builds its
 * form with CreateNetworkForm and stops there if that fails, otherwise passing it to CreateRecord;
 * Delete and List go straight to the ops helpers. The handler dereferences client without a check
 * and does not own it, so the pointer must be non-null and outlive the handler.
 */
#include "nimbokit/network.h"

#include <string_view>

#include "nimbokit/create_reply.h"
#include "nimbokit/ipnet.h"
#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

// The dotted-decimal form of a network address that has one: an IPv4
// address, or an IPv4-mapped IPv6 one ("::ffff:10.1.2.0"); "" otherwise.
std::string IPv4Form(const IPNet& net) {
  if (net.V4) return net.IP;
  constexpr std::string_view kMapped = "::ffff:";
  // The prefix must sit at position 0, and the dot shows that the rest is dotted decimal; a mapped
  // address written with a hexadecimal tail gives "".
  if (net.IP.rfind(kMapped, 0) == 0 && net.IP.find('.') != std::string::npos) {
    return net.IP.substr(kMapped.size());
  }
  return "";
}

}  // namespace

tfsdk::Result<Values> CreateNetworkForm(const std::string& region_id,
                                        const std::string& description,
                                        const std::string& cidr_block) {
  Values form;
  form.Add("DCID", region_id);
  if (!description.empty()) form.Add("description", description);
  if (!cidr_block.empty()) {
    auto cidr = ParseCIDR(cidr_block);
    if (!cidr) return cidr.error();
    const std::string v4 = IPv4Form(cidr->Net);
    if (!v4.empty()) form.Add("v4_subnet", v4);
    form.Add("v4_subnet_mask", std::to_string(cidr->Net.Bits));
  }
  return form;
}

tfsdk::Result<Network> NetworkServiceHandler::Create(const Context& ctx,
                                                     const std::string& region_id,
                                                     const std::string& description,
                                                     const std::string& cidr_block) const {
  auto form = CreateNetworkForm(region_id, description, cidr_block);
  if (!form) return form.error();
  return CreateRecord(*client, ctx, "/v1/network/create", *form, "NETWORKID", &Network::NetworkID);
}

tfsdk::Error NetworkServiceHandler::Delete(const Context& ctx, const std::string& id) const {
  Values form;
  form.Add("NETWORKID", id);
  return ops::Change(*client, ctx, "/v1/network/destroy", form);
}

tfsdk::Result<std::vector<Network>> NetworkServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Network>(*client, ctx, "/v1/network/list");
}

}  // namespace nimbokit
