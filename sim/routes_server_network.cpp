// Server addresses: IPv4 and IPv6 lists, reverse DNS, private networks and
// the bandwidth history.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "sim/networks.h"
#include "sim/routes.h"
#include "sim/server_addresses.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// The limit is compared with the size of the whole s.ipv4 list, so a "main_ip" record uses one of
// the four places. The private address is held apart in private_ip and does not count.
constexpr size_t kMaxIpv4 = 4;
constexpr int kBandwidthDays = 30;
constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

// Tests the total length, the first character and the character set. 253 is the longest a DNS name
// can be in text form. The loop variable is unsigned because std::isalnum is undefined for
// negative char values.
bool IsHostName(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// The IPv4 record of the server with this address, or nullptr.
json* FindIpv4(SimServer& s, const std::string* ip) {
  // Callers pass the result of Field() straight in, so a missing "ip" ends in the same refusal as
  // an unknown one. The pointer returned refers into s.ipv4 and must not be used after that list
  // grows or shrinks.
  if (ip == nullptr) return nullptr;
  for (json& address : s.ipv4) {
    if (address.value("ip", "") == *ip) return &address;
  }
  return nullptr;
}

// The canonical form of an address inside one of the server's IPv6
// networks, or "".
std::string OwnIpv6(const SimServer& s, const std::string* ip) {
  if (ip == nullptr) return "";
  // Callers use the result as the key into reverse_ipv6, so two spellings of one address must give
  // the same text: "2001:DB8:1:0::5" and "2001:db8:1::5" both become "2001:db8:1::5".
  auto canonical = CanonicalIpv6(*ip);
  if (!canonical) return "";
  for (const json& address : s.ipv6) {
    const std::string size = address.value("network_size", "64");
    // The digit and length tests keep std::stoi from throwing. A size that fails them counts as
    // 128, which matches nothing but the network address itself.
    const int prefix = IsDecimal(size) && size.size() < 4 ? std::stoi(size) : 128;
    if (InIpv6Network(*canonical, address.value("network", ""), prefix)) return *canonical;
  }
  return "";
}

// {"SUBID": list}: the shape of the address listings.
Reply ByServer(const SimServer& s, json list) {
  return Reply::Json({{s.Text("SUBID"), std::move(list)}});
}

// Daily totals from the creation day to today (at most the last 30 days),
// as [date, bytes] pairs of strings; the numbers follow from the ID.
json Bandwidth(const SimServer& s, int64_t created_ms, int64_t now_ms) {
  json incoming = json::array();
  json outgoing = json::array();
  // Going back 29 days and including today makes 30 entries. A creation time of 0, which
  // ParseDateTime returns for unreadable text, therefore gives the full window.
  const int64_t first = std::max(created_ms, now_ms - (kBandwidthDays - 1) * kDayMs);
  uint64_t seed = 0;
  // Hashes the ID into the seed; unsigned overflow simply wraps, so one ID gives the same start on
  // each request.
  for (unsigned char c : s.Text("SUBID")) seed = seed * 31 + c;
  // Compares dates, not times, so that today is included even when the stepped time is later than
  // now: created on the 1st at 18:00 and asked on the 3rd at 09:00, the steps give the 1st, 2nd
  // and 3rd. This needs Date() to return text that sorts by time.
  for (int64_t day = first; Date(day) <= Date(now_ms); day += kDayMs) {
    // One step of a linear congruential generator per listed day. Its low bits vary least, so the
    // totals below are taken from higher ones.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::string date = Date(day);
    // The shift by 40 leaves 24 bits, so incoming totals run from 1000000 to 17777215; outgoing
    // ones run from 500000 to 20499999.
    incoming.push_back({date, std::to_string(1000000 + (seed >> 40) % 50000000)});
    outgoing.push_back({date, std::to_string(500000 + (seed >> 20) % 20000000)});
  }
  return {{"incoming_bytes", std::move(incoming)}, {"outgoing_bytes", std::move(outgoing)}};
}

// Reads the text as UTC through timegm, whatever the host's time zone, and returns milliseconds:
// "1970-01-02 00:00:00" gives 86400000. Text that does not parse gives 0.
int64_t ParseDateTime(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return 0;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

}  // namespace

// The handlers run after this function has returned, so each one captures its own copy of d. The
// inner callbacks can capture by reference because they finish before their handler does.
void RegisterServerNetworkRoutes(Router& router, AreaDeps d) {
  router.Add("GET", "/v1/server/list_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      // Works on a copy, so the private address added below appears in the reply but never in the
      // stored list. Only the presence of "public_network" is tested, not its value.
      json list = s.ipv4;
      // Without "public_network" the private address is listed as well.
      if (r.Query("public_network") == nullptr && !s.private_ip.empty()) {
        list.push_back({{"ip", s.private_ip},
                        {"netmask", "255.255.0.0"},
                        {"gateway", ""},
                        {"type", "private"},
                        {"reverse", ""}});
      }
      return ByServer(s, std::move(list));
    });
  });
  router.Add("POST", "/v1/server/create_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State& state, SimServer& s, int64_t) {
      // Checked before NewId() is called, so a refused request uses up no ID.
      if (s.ipv4.size() >= kMaxIpv4)
        return Refuse("This server already has the most IPv4 addresses");
      // The new ID serves as the index of the address, so successive IDs give different addresses
      // until PublicIpv4 wraps around.
      const std::string ip = PublicIpv4(std::stoull(state.NewId()));
      s.ipv4.push_back(Ipv4Record(ip, kPublicNetmask, GatewayFor(ip), "secondary_ip"));
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/destroy_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      json* address = FindIpv4(s, Field(r, "ip"));
      if (address == nullptr) return Refuse("Invalid IP address");
      if (address->value("type", "") == "main_ip") {
        return Refuse("The main IP address cannot be removed");
      }
      // Turns the pointer back into an index for erase: for the third record the difference is 2.
      // The pointer is no longer valid afterwards.
      s.ipv4.erase(s.ipv4.begin() + (address - &s.ipv4[0]));
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/reverse_set_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      json* address = FindIpv4(s, Field(r, "ip"));
      if (address == nullptr) return Refuse("Invalid IP address");
      const std::string* entry = Field(r, "entry");
      // Refused before the record is touched, so the old reverse name stays in place after an
      // invalid entry.
      if (entry == nullptr || !IsHostName(*entry)) return Refuse("Invalid entry");
      (*address)["reverse"] = *entry;
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/reverse_default_ipv4", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      json* address = FindIpv4(s, Field(r, "ip"));
      // This also covers a request without "ip", which the dereference of Field(r, "ip") below
      // relies on.
      if (address == nullptr) return Refuse("Invalid IP address");
      (*address)["reverse"] = DefaultReverseIpv4(*Field(r, "ip"));
      return Ok();
    });
  });

  router.Add("POST", "/v1/server/ipv6_enable", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      // The numeric server ID picks the network, so the choice is the same for a given server. If
      // the server already has a network the call changes nothing and still succeeds.
      EnableIpv6(s, std::stoull(s.Text("SUBID")));
      return Ok();
    });
  });
  router.Add("GET", "/v1/server/list_ipv6", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(
        d, r, [&](const State&, const SimServer& s, int64_t) { return ByServer(s, s.ipv6); });
  });
  router.Add("POST", "/v1/server/reverse_set_ipv6", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      const std::string ip = OwnIpv6(s, Field(r, "ip"));
      if (ip.empty()) return Refuse("Invalid IP address");
      const std::string* entry = Field(r, "entry");
      if (entry == nullptr || !IsHostName(*entry)) return Refuse("Invalid entry");
      // Stored under the canonical address, so setting a name again replaces the earlier one even
      // if the client spells the address differently.
      s.reverse_ipv6[ip] = *entry;
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/reverse_delete_ipv6", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      const std::string ip = OwnIpv6(s, Field(r, "ip"));
      // An address inside the server's network that has no reverse name set is refused too, since
      // erase then removes nothing.
      if (ip.empty() || s.reverse_ipv6.erase(ip) == 0) return Refuse("Invalid IP address");
      return Ok();
    });
  });
  router.Add("GET", "/v1/server/reverse_list_ipv6", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      // Starts as an explicit array so that a server without reverse names gets an empty list
      // instead of null.
      json list = json::array();
      for (const auto& [ip, name] : s.reverse_ipv6) list.push_back({{"ip", ip}, {"reverse", name}});
      return ByServer(s, std::move(list));
    });
  });

  router.Add("GET", "/v1/server/private_networks", Access::kApiKey, [d](const ApiRequest& r) {
    std::vector<std::pair<std::string, json>> entries;
    Reply reply = ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      for (const Attachment& a : s.networks) {
        entries.emplace_back(a.network_id, json{{"NETWORKID", a.network_id},
                                                {"mac_address", a.mac_address},
                                                {"ip_address", a.ip_address}});
      }
      return Ok();
    });
    // The callback's Ok() only marks success; its body is dropped and the reply is built from
    // entries. Any other status is passed on before the entries are arranged.
    if (reply.status != 200) return reply;
    d.settings.Arrange(entries);
    return KeyedListInOrder(entries);
  });
  router.Add("POST", "/v1/server/private_network_enable", Access::kApiKey,
             [d](const ApiRequest& r) {
               return UpdateServer(d, r, [&](State& state, SimServer& s, int64_t) {
                 const std::string* network = Field(r, "NETWORKID");
                 if (network == nullptr) return Refuse("Invalid NETWORKID");
                 // An empty string means the network was attached; other text is the reason sent
                 // to the client.
                 std::string refused = AttachNetwork(state, s, s.Text("SUBID"), *network);
                 return refused.empty() ? Ok() : Refuse(refused);
               });
             });
  router.Add("POST", "/v1/server/private_network_disable", Access::kApiKey,
             [d](const ApiRequest& r) {
               return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
                 const std::string* network = Field(r, "NETWORKID");
                 if (network == nullptr) return Refuse("Invalid NETWORKID");
                 std::string refused = DetachNetwork(s, *network);
                 return refused.empty() ? Ok() : Refuse(refused);
               });
             });

  router.Add("GET", "/v1/server/bandwidth", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t now) {
      return Reply::Json(Bandwidth(s, ParseDateTime(s.Text("date_created")), now));
    });
  });
}

}  // namespace nimbosim
