/*
 * Checks DNS names and record data, and converts zones to and from JSON. IsHostName splits a name
 * and passes each piece to IsLabel; DnsDataProblem picks the check that suits the record type and
 * returns a message, or "" when the data fits. DnsZonesToJson and DnsZonesFromJson must agree on
 * their key names, since the reader refuses a zone that lacks one of them.
 */
#include "sim/dns_model.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <functional>

namespace nimbosim {
namespace {

// The explicit ASCII ranges keep the result independent of the locale. An underscore is refused,
// so "_dmarc" is not a label.
bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

tfsdk::Error Malformed(const std::string& what) {
  return tfsdk::Error::New("dns_zones: " + what);
}

}  // namespace

bool IsDnsRecordType(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kTypes = {"A",   "AAAA", "CNAME", "NS",   "MX",
                                                             "SRV", "TXT",  "CAA",   "SSHFP"};
  for (std::string_view t : kTypes) {
    if (t == type) return true;
  }
  return false;
}

bool IsHostName(std::string_view name, int min_labels) {
  // Just one dot is dropped, before the length is measured: "example.com." counts as
  // "example.com", while "example.com.." still ends in an empty label and fails.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // a fully qualified name
  if (name.empty() || name.size() > 253) return false;
  int labels = 0;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsLabel(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= min_labels;
}

bool IsIPv4(const std::string& text) {
  in_addr addr{};
  // inet_pton returns 1 only for a full dotted address, so a short form such as "127.1" is
  // refused.
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool IsIPv6(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// SRV, TXT, CAA and SSHFP data only has to be non-empty. One label is enough for a host name, so
// "localhost" passes, but "10 mail.example.com" fails because of the space: an MX priority does
// not belong in the data.
std::string DnsDataProblem(const std::string& type, const std::string& data) {
  if (data.empty()) return "Invalid data: it must not be empty";
  if (type == "A" && !IsIPv4(data)) return "Invalid data: an A record takes an IPv4 address";
  if (type == "AAAA" && !IsIPv6(data)) {
    return "Invalid data: an AAAA record takes an IPv6 address";
  }
  if ((type == "CNAME" || type == "NS" || type == "MX") && !IsHostName(data, 1)) {
    return "Invalid data: a " + type + " record takes a host name";
  }
  return "";
}

// The zone's dnssec switch is not looked at here, so the caller decides whether the texts apply.
std::vector<std::string> DnssecInfo(const SimDnsZone& zone) {
  // A stable stand-in for key material: a digest of the name, in hex.
  const size_t digest = std::hash<std::string>{}(zone.domain);
  // Sixteen hex digits and the terminating NUL; the padding in the format keeps small digests at
  // full width.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", digest);
  const std::string key = std::string(hex) + std::string(hex);
  return {
      zone.domain + " IN DNSKEY 257 3 13 " + key,
      zone.domain + " IN DS 2371 13 2 " + key,
  };
}

nlohmann::json DnsZonesToJson(const std::vector<SimDnsZone>& zones) {
  nlohmann::json out = nlohmann::json::array();
  for (const SimDnsZone& z : zones) {
    out.push_back({{"domain", z.domain},
                   {"date_created", z.date_created},
                   {"records", z.records},
                   {"nsprimary", z.ns_primary},
                   {"email", z.email},
                   {"dnssec", z.dnssec}});
  }
  return out;
}

// Null gives an empty list, and the first bad entry rejects the whole input, so a caller never
// gets part of the zones. Only the shape is checked: names, record types and data do not go
// through the checks above.
tfsdk::Result<std::vector<SimDnsZone>> DnsZonesFromJson(const nlohmann::json& json) {
  std::vector<SimDnsZone> zones;
  if (json.is_null()) return zones;
  if (!json.is_array()) return Malformed("must be an array");
  for (const auto& entry : json) {
    if (!entry.is_object()) return Malformed("every zone must be an object");
    SimDnsZone z;
    const auto text = [&](const char* key, std::string& out) {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    // The domain is read before the records so that the record error below can name it.
    if (!text("domain", z.domain) || !text("date_created", z.date_created) ||
        !text("nsprimary", z.ns_primary) || !text("email", z.email)) {
      return Malformed("a zone lacks a text field");
    }
    auto dnssec = entry.find("dnssec");
    if (dnssec == entry.end() || !dnssec->is_boolean()) return Malformed("dnssec must be a bool");
    z.dnssec = dnssec->get<bool>();
    auto records = entry.find("records");
    if (records == entry.end() || !records->is_array()) return Malformed("records must be a list");
    for (const auto& r : *records) {
      // Each contains() must come before its lookup, because operator[] on a const json object is
      // undefined for a missing key. Whole-number kinds are required, so a ttl of 300.0 is
      // refused.
      const bool ok = r.is_object() && r.contains("RECORDID") &&
                      r["RECORDID"].is_number_integer() && r.contains("priority") &&
                      r["priority"].is_number_integer() && r.contains("ttl") &&
                      r["ttl"].is_number_integer() && r.contains("type") && r["type"].is_string() &&
                      r.contains("name") && r["name"].is_string() && r.contains("data") &&
                      r["data"].is_string();
      if (!ok) return Malformed("a record of " + z.domain + " is malformed");
      // The record is kept whole, including keys that were not checked.
      z.records.push_back(r);
    }
    zones.push_back(std::move(z));
  }
  return zones;
}

}  // namespace nimbosim
