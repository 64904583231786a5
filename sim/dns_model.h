// Simulated DNS hosting: zones with their records, SOA settings and DNSSEC
// switch, and the checks the DNS paths apply to what clients send.
//
// Records are kept as the JSON objects that "/v1/dns/records" sends
// ("RECORDID", "priority" and "ttl" integers; "type", "name", "data"
// strings), in the order they were created, which is the listing order.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/result.h"

namespace nimbosim {

struct SimDnsZone {
  std::string domain;  // as it was created (letter case kept)
  std::string date_created;
  std::vector<nlohmann::json> records;  // in creation order
  std::string ns_primary;
  std::string email;
  bool dnssec = false;
};

// The TTL a record gets when it is created without one (or with 0).
inline constexpr int64_t kDefaultDnsTtl = 300;

// The record types the service hosts.
bool IsDnsRecordType(std::string_view type);

// A host name: labels of letters, digits and inner hyphens (at most 63
// bytes each, 253 in all), at least `min_labels` of them.
bool IsHostName(std::string_view name, int min_labels);

bool IsIPv4(const std::string& text);
bool IsIPv6(const std::string& text);

// The reason record data does not suit its type, or "" when it does: A takes
// an IPv4 address, AAAA an IPv6 address, CNAME, NS and MX a host name; every
// type needs some data.
std::string DnsDataProblem(const std::string& type, const std::string& data);

// The DNSSEC texts of an enabled zone: one DNSKEY and one DS record, made
// up from the zone's name so they are the same on every run.
std::vector<std::string> DnssecInfo(const SimDnsZone& zone);

nlohmann::json DnsZonesToJson(const std::vector<SimDnsZone>& zones);
// Refuses entries of the wrong shape.
tfsdk::Result<std::vector<SimDnsZone>> DnsZonesFromJson(const nlohmann::json& json);

}  // namespace nimbosim
