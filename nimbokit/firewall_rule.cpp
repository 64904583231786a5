#include "nimbokit/firewall_rule.h"

#include "nimbokit/lenient.h"

namespace nimbokit {

tfsdk::Error FirewallRule::UnmarshalJSON(const json::Json& value) {
  lenient::Reader r(value);
  int64_t prefix_length = 0;
  std::string address;
  r.LenientInt("rulenumber", RuleNumber);
  r.Text("action", Action);
  r.Text("protocol", Protocol);
  r.Text("port", Port);
  r.Text("notes", Notes);
  r.LenientInt("subnet_size", prefix_length);
  r.Text("subnet", address);
  if (!r.ok()) return r.error();

  if (address.empty()) return {};
  tfsdk::Result<CIDR> cidr = ParseCIDR(address + "/" + std::to_string(prefix_length));
  if (!cidr) return tfsdk::Error::New("an issue has occurred while parsing subnet");
  Network = cidr->Net;
  return {};
}

}  // namespace nimbokit
