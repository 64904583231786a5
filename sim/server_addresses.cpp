/*
 * Parses and formats IP addresses and derives the addresses of simulated servers from plain
 * numbers. IPv4 text becomes a 32-bit integer in host byte order, so networks and gateways come
 * from ordinary arithmetic and are then formatted again. IPv6 text goes through inet_pton into
 * bytes, which are compared bit by bit or printed in one canonical form. No state is kept between
 * calls; EnableIpv6 alone changes an object, the server passed to it.
 */
#include "sim/server_addresses.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace nimbosim {
namespace {

constexpr uint32_t kPublicBase = (198u << 24) | (18u << 16);  // 198.18.0.0/15
// 2^17 addresses make up a /15, which is 256 networks of 512.
constexpr uint64_t kPublicHosts = 1u << 17;

std::optional<in6_addr> ParseIpv6(std::string_view text) {
  in6_addr address{};
  // inet_pton needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
  return address;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  in_addr address{};
  const std::string copy(text);
  // inet_pton takes only the dotted-decimal form with four parts.
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::string FormatIpv4(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                (address >> 8) & 255, address & 255);
  return text;
}

std::optional<std::string> CanonicalIpv6(std::string_view text) {
  auto address = ParseIpv6(text);
  if (!address) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &*address, out, sizeof out);
  return std::string(out);
}

bool InIpv6Network(std::string_view address, std::string_view network, int prefix) {
  auto a = ParseIpv6(address);
  auto n = ParseIpv6(network);
  if (!a || !n || prefix < 0 || prefix > 128) return false;
  // A prefix of 0 compares no bits and so matches any valid pair.
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    const unsigned mask = 0x80u >> (bit % 8);
    if ((a->s6_addr[byte] & mask) != (n->s6_addr[byte] & mask)) return false;
  }
  return true;
}

std::string PublicIpv4(uint64_t n) {
  // Skip the network address and the gateway of each /23.
  const uint64_t per_net = 510;
  // 256 networks of 510 give 130560 addresses before wrapping. For n = 510, net is 512 and host is
  // 2, giving 198.18.2.2.
  const uint64_t wrapped = n % (kPublicHosts / 512 * per_net);
  const uint32_t net = static_cast<uint32_t>(wrapped / per_net) * 512;
  const uint32_t host = static_cast<uint32_t>(wrapped % per_net) + 2;
  return FormatIpv4(kPublicBase + net + host);
}

std::string GatewayFor(const std::string& address) {
  auto parsed = ParseIpv4(address);
  if (!parsed) return "";
  return FormatIpv4((*parsed & ~uint32_t{511}) + 1);
}

std::string DefaultReverseIpv4(const std::string& address) {
  std::string name = address;
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return name + ".rdns.example.com";
}

nlohmann::json Ipv4Record(const std::string& ip, const std::string& netmask,
                          const std::string& gateway, const char* type) {
  return {{"ip", ip},
          {"netmask", netmask},
          {"gateway", gateway},
          {"type", type},
          {"reverse", DefaultReverseIpv4(ip)}};
}

void EnableIpv6(SimServer& server, uint64_t n) {
  if (!server.ipv6.empty()) return;
  char network[40];
  // The third group runs from 1 to ffff and is never 0; n = 0 gives "2001:db8:1::" and the main
  // address "2001:db8:1::100".
  std::snprintf(network, sizeof network, "2001:db8:%x::", static_cast<unsigned>(n % 0xffff) + 1);
  const std::string main_ip = std::string(network) + "100";
  server.record["v6_networks"] = nlohmann::json::array(
      {{{"v6_network", network}, {"v6_main_ip", main_ip}, {"v6_network_size", "64"}}});
  server.ipv6.push_back(
      {{"ip", main_ip}, {"network", network}, {"network_size", "64"}, {"type", "main_ip"}});
}

}  // namespace nimbosim
