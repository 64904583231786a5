/*
 * Creates private networks and ties servers to them. A network is a JSON record in the state,
 * while each server holds its own attachments and their addresses. No list of used addresses is
 * kept: AttachNetwork gathers them from the servers each time, so erasing an attachment also frees
 * its address. AttachNetwork and DetachNetwork return an empty string on success, whereas
 * CreateNetwork returns one on failure and puts the reason in error.
 */
#include "sim/networks.h"

#include <cstdio>
#include <set>

#include "sim/route_helpers.h"
#include "sim/server_addresses.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// FNV-1a: stable across runs and builds, unlike std::hash.
uint32_t Fingerprint(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string MacFor(const std::string& server_id, const std::string& network_id) {
  // The hash depends only on the two IDs, so attaching the same pair again gives the same MAC. The
  // slash keeps "12" with "3" apart from "1" with "23".
  const uint32_t h = Fingerprint(server_id + "/" + network_id);
  // Six pairs of hex digits and five colons make 17 characters, plus the closing zero.
  char text[18];
  std::snprintf(text, sizeof text, "5a:00:%02x:%02x:%02x:%02x", h >> 24, (h >> 16) & 255,
                (h >> 8) & 255, h & 255);
  return text;
}

// Refuses a subnet whose host bits are set or whose mask leaves no room for
// servers.
std::string CheckSubnet(const std::string& subnet, const std::string& mask_text, uint32_t& base,
                        int& mask) {
  auto address = ParseIpv4(subnet);
  if (!address) return "Invalid v4_subnet";
  // The limit of two digits keeps stoi from throwing on a number out of range.
  if (!IsDecimal(mask_text) || mask_text.size() > 2) return "Invalid v4_subnet_mask";
  mask = std::stoi(mask_text);
  if (mask < 8 || mask > 29) return "Invalid v4_subnet_mask: it must be from 8 to 29";
  const uint32_t host_bits = (uint32_t{1} << (32 - mask)) - 1;
  if ((*address & host_bits) != 0) return "Invalid v4_subnet: it is not the network address";
  base = *address;
  return "";
}

}  // namespace

std::string CreateNetwork(State& state, const Catalog& catalog, const ApiRequest& request,
                          int64_t now_ms, std::string& error) {
  const std::string* dcid = Field(request, "DCID");
  if (dcid == nullptr || !catalog.regions.contains(*dcid)) {
    error = "Invalid DCID";
    return "";
  }
  const std::string* subnet = Field(request, "v4_subnet");
  const std::string* mask_text = Field(request, "v4_subnet_mask");
  if ((subnet == nullptr) != (mask_text == nullptr)) {
    error = subnet == nullptr ? "Invalid v4_subnet: it is required with v4_subnet_mask"
                              : "Invalid v4_subnet_mask: it is required with v4_subnet";
    return "";
  }
  const std::string number = state.NewId();
  uint32_t base = 0;
  int mask = 20;
  if (subnet != nullptr) {
    // An empty result means success, and assigning it also clears any earlier text in error.
    error = CheckSubnet(*subnet, *mask_text, base, mask);
    if (!error.empty()) return "";
  } else {
    // The second byte comes from the new number and lies between 1 and 250: number 251 gives 251 %
    // 250 + 1 = 2, hence 10.2.96.0. The low 12 bits are zero, as the default mask of 20 demands.
    // Numbers that differ by 250 get the same subnet.
    base = (10u << 24) | ((std::stoul(number) % 250 + 1) << 16) | (96u << 8);
  }
  const std::string* description = Field(request, "description");
  const std::string id = "net" + number;
  state.networks[id] = {{"NETWORKID", id},
                        {"DCID", *dcid},
                        {"description", description ? *description : ""},
                        {"v4_subnet", FormatIpv4(base)},
                        {"v4_subnet_mask", mask},
                        {"date_created", DateTime(now_ms)}};
  return id;
}

std::string AttachNetwork(const State& state, SimServer& server, const std::string& server_id,
                          const std::string& network_id) {
  auto network = state.networks.find(network_id);
  if (network == state.networks.end()) return "Invalid NETWORKID";
  if (network->second.value("DCID", "") != server.Text("DCID")) {
    return "Private network " + network_id + " is not in the server's region";
  }
  for (const Attachment& a : server.networks) {
    if (a.network_id == network_id) {
      return "Private network " + network_id + " is already attached to this server";
    }
  }
  auto base = ParseIpv4(network->second.value("v4_subnet", ""));
  const int mask = network->second.value("v4_subnet_mask", 24);
  // The mask must be checked before the shift below, because a mask of 0 would shift a 32-bit
  // value by 32, which is undefined.
  if (!base || mask < 8 || mask > 30) return "Private network " + network_id + " is damaged";

  std::set<std::string> taken;
  for (const auto& [id, other] : state.servers) {
    for (const Attachment& a : other.networks) {
      if (a.network_id == network_id) taken.insert(a.ip_address);
    }
  }
  const uint32_t hosts = (uint32_t{1} << (32 - mask)) - 1;  // last is broadcast
  // Offsets 0 to 2 are not handed out. With mask 29, hosts is 7 and offsets 3 to 6 remain, so four
  // servers fit; with mask 30, hosts is 3 and the loop does not run.
  for (uint32_t host = 3; host < hosts; ++host) {
    const std::string ip = FormatIpv4(*base + host);
    if (taken.count(ip) != 0) continue;
    // The server is changed only here, so a refusal leaves it as it was.
    server.networks.push_back({network_id, MacFor(server_id, network_id), ip});
    return "";
  }
  return "Private network " + network_id + " has no free address";
}

std::string DetachNetwork(SimServer& server, const std::string& network_id) {
  for (auto it = server.networks.begin(); it != server.networks.end(); ++it) {
    if (it->network_id == network_id) {
      // Erasing invalidates the iterator, so the loop must not go on. AttachNetwork refuses
      // duplicates, which leaves no second entry to look for.
      server.networks.erase(it);
      return "";
    }
  }
  return "Private network " + network_id + " is not attached to this server";
}

std::string ServerOnNetwork(const State& state, const std::string& network_id) {
  for (const auto& [id, server] : state.servers) {
    for (const Attachment& a : server.networks) {
      // One match is enough to show that the network is in use; an empty result means that no
      // server is attached.
      if (a.network_id == network_id) return id;
    }
  }
  return "";
}

}  // namespace nimbosim
