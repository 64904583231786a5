// DNS zones and their records. A zone is named by its domain name exactly
// as it was created; an unknown or missing one gets "Invalid domain".
#include <optional>

#include "sim/dns_model.h"
#include "sim/routes.h"

namespace nimbosim {
namespace {

constexpr int64_t kMaxTtl = 2147483647;
constexpr int64_t kMaxPriority = 65535;

Reply InvalidDomain() {
  return Refuse("Invalid domain");
}

// The zone named exactly `domain` (State or const State), or nullptr.
template <typename S>
auto FindZone(S& state, const std::string* domain) -> decltype(state.dns_zones.data()) {
  // The return type follows S, so handlers under Read get a pointer to a const zone and those
  // under Update one they can write through. It points into the vector and is good only until a
  // zone is added or erased.
  if (domain == nullptr) return nullptr;
  for (auto& z : state.dns_zones) {
    if (z.domain == *domain) return &z;
  }
  return nullptr;
}

// A whole number field from 0 to `max`: absent gives `absent`; a bad one
// gives std::nullopt.
std::optional<int64_t> Number(const ApiRequest& r, const char* name, int64_t max, int64_t absent) {
  const std::string* text = Field(r, name);
  // The caller picks the mark for a missing field: CreateRecord passes 0, while UpdateRecord
  // passes -1, which lies outside the accepted range and so cannot be mistaken for a sent value.
  if (text == nullptr) return absent;
  if (!IsDecimal(*text)) return std::nullopt;
  const int64_t value = std::stoll(*text);
  if (value > max) return std::nullopt;
  return value;
}

// The index of the record named by "RECORDID" in the zone, or -1.
int FindRecord(const SimDnsZone& zone, const std::string* id) {
  if (id == nullptr || !IsDecimal(*id)) return -1;
  const int64_t wanted = std::stoll(*id);
  for (size_t i = 0; i < zone.records.size(); ++i) {
    if (zone.records[i]["RECORDID"].get<int64_t>() == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Takes the record's number from the State's own counter, so it has to run inside Update. The
// counter moves on with each record, and deleting a record does not turn it back. A ttl of 0 is
// stored as the default, which makes a missing ttl and a sent 0 come out alike in CreateRecord.
nlohmann::json NewRecord(State& state, std::string type, std::string name, std::string data,
                         int64_t priority, int64_t ttl) {
  return {{"RECORDID", static_cast<int64_t>(state.next_id++)},
          {"type", std::move(type)},
          {"name", std::move(name)},
          {"data", std::move(data)},
          {"priority", priority},
          {"ttl", ttl == 0 ? kDefaultDnsTtl : ttl}};
}

Reply CreateDomain(AreaDeps d, const ApiRequest& r) {
  const std::string* domain = Field(r, "domain");
  const std::string* ip = Field(r, "serverip");
  if (domain == nullptr || !IsHostName(*domain, 2)) return Refuse("Invalid domain name");
  if (ip == nullptr || (!IsIPv4(*ip) && !IsIPv6(*ip))) return Refuse("Invalid serverip");
  const std::string created = DateTime(d.settings.NowMs());
  return d.store.Update([&](State& state) {
    for (const SimDnsZone& z : state.dns_zones) {
      // Case is ignored here although FindZone matches exactly: with "example.com" present,
      // "Example.com" is refused, so no two zones created here differ only in case.
      if (EqualsIgnoreCase(z.domain, *domain)) return Refuse("Domain already exists");
    }
    SimDnsZone zone;
    zone.domain = *domain;
    zone.date_created = created;
    zone.ns_primary = "ns1.nimbo-sim.example";
    zone.email = "hostmaster@" + *domain;
    // The default record: the zone's own name points at the server.
    zone.records.push_back(NewRecord(state, "A", "", *ip, 0, kDefaultDnsTtl));
    // The zone joins the list only once it is complete with its first record.
    state.dns_zones.push_back(std::move(zone));
    d.settings.NoteCreated(*domain);
    return Ok();
  });
}

Reply CreateRecord(AreaDeps d, const ApiRequest& r) {
  const std::string* type = Field(r, "type");
  const std::string* name = Field(r, "name");
  const std::string* data = Field(r, "data");
  // Parsed up front but judged last, so a request with several faults is answered for its domain,
  // type, name and data before its ttl or priority.
  const auto ttl = Number(r, "ttl", kMaxTtl, 0);
  const auto priority = Number(r, "priority", kMaxPriority, 0);
  return d.store.Update([&](State& state) {
    SimDnsZone* zone = FindZone(state, Field(r, "domain"));
    if (zone == nullptr) return InvalidDomain();
    if (type == nullptr || !IsDnsRecordType(*type)) return Refuse("Invalid record type");
    if (name != nullptr && !name->empty() && name->find_first_of(" \t\r\n") != std::string::npos) {
      return Refuse("Invalid name");
    }
    const std::string problem = DnsDataProblem(*type, data ? *data : "");
    if (!problem.empty()) return Refuse(problem);
    if (!ttl) return Refuse("Invalid ttl");
    if (!priority) return Refuse("Invalid priority");
    zone->records.push_back(NewRecord(state, *type, name ? *name : "", *data, *priority, *ttl));
    return Ok();
  });
}

// Fields left out keep their values; the type never changes.
Reply UpdateRecord(AreaDeps d, const ApiRequest& r) {
  const std::string* name = Field(r, "name");
  const std::string* data = Field(r, "data");
  const auto ttl = Number(r, "ttl", kMaxTtl, -1);
  const auto priority = Number(r, "priority", kMaxPriority, -1);
  return d.store.Update([&](State& state) {
    SimDnsZone* zone = FindZone(state, Field(r, "domain"));
    if (zone == nullptr) return InvalidDomain();
    const int index = FindRecord(*zone, Field(r, "RECORDID"));
    if (index < 0) return Refuse("Invalid RECORDID");
    // The reference stays good for the rest of the callback because nothing is added to or removed
    // from the records.
    nlohmann::json& record = zone->records[static_cast<size_t>(index)];
    if (data != nullptr) {
      // New data is checked against the stored type, as a "type" in the request is not read.
      const std::string problem = DnsDataProblem(record["type"].get<std::string>(), *data);
      if (!problem.empty()) return Refuse(problem);
    }
    if (!ttl) return Refuse("Invalid ttl");
    if (!priority) return Refuse("Invalid priority");
    // Writing starts only after the last check, so a refused update leaves the record wholly
    // unchanged.
    if (name != nullptr) record["name"] = *name;
    if (data != nullptr) record["data"] = *data;
    // A missing ttl is -1 and changes nothing, 0 sets the default and 600 sets 600.
    if (*ttl >= 0) record["ttl"] = *ttl == 0 ? kDefaultDnsTtl : *ttl;
    if (*priority >= 0) record["priority"] = *priority;
    return Ok();
  });
}

Reply DeleteRecord(AreaDeps d, const ApiRequest& r) {
  return d.store.Update([&](State& state) {
    SimDnsZone* zone = FindZone(state, Field(r, "domain"));
    if (zone == nullptr) return InvalidDomain();
    const int index = FindRecord(*zone, Field(r, "RECORDID"));
    if (index < 0) return Refuse("Invalid RECORDID");
    // Later records move down one place, so an index found earlier must not be used again.
    zone->records.erase(zone->records.begin() + index);
    return Ok();
  });
}

}  // namespace

void RegisterDnsRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/dns/create_domain", Access::kApiKey,
             [d](const ApiRequest& r) { return CreateDomain(d, r); });

  router.Add("POST", "/v1/dns/delete_domain", Access::kApiKey, [d](const ApiRequest& r) {
    return d.store.Update([&](State& state) {
      const SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      // Subtracting data() turns the pointer into an index: for the third zone it is 2, and
      // begin() + 2 is erased. The zone's records are part of it and go too, and the pointer is
      // dead afterwards.
      state.dns_zones.erase(state.dns_zones.begin() + (zone - state.dns_zones.data()));
      return Ok();
    });
  });

  router.Add("GET", "/v1/dns/list", Access::kApiKey, [d](const ApiRequest&) {
    nlohmann::json zones = d.store.Read([&](const State& state) {
      // Starting from array() makes an empty list come out as [] instead of null.
      nlohmann::json out = nlohmann::json::array();
      for (const SimDnsZone& z : state.dns_zones) {
        if (!d.settings.Listed(z.domain)) continue;
        out.push_back({{"domain", z.domain}, {"date_created", z.date_created}});
      }
      return out;
    });
    return Reply::Json(zones);
  });

  router.Add("GET", "/v1/dns/records", Access::kApiKey, [d](const ApiRequest& r) {
    return d.store.Read([&](const State& state) {
      const SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      return Reply::Json(nlohmann::json(zone->records));
    });
  });

  router.Add("POST", "/v1/dns/create_record", Access::kApiKey,
             [d](const ApiRequest& r) { return CreateRecord(d, r); });
  router.Add("POST", "/v1/dns/update_record", Access::kApiKey,
             [d](const ApiRequest& r) { return UpdateRecord(d, r); });
  router.Add("POST", "/v1/dns/delete_record", Access::kApiKey,
             [d](const ApiRequest& r) { return DeleteRecord(d, r); });

  router.Add("POST", "/v1/dns/dnssec_enable", Access::kApiKey, [d](const ApiRequest& r) {
    const Switch enable = ReadSwitch(r, "enable");
    return d.store.Update([&](State& state) {
      SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      // The field has to be present as well as readable, so leaving it out is refused instead of
      // changing the zone.
      if (!enable.ok || Field(r, "enable") == nullptr)
        return Refuse("Invalid enable: use yes or no");
      zone->dnssec = enable.value;
      return Ok();
    });
  });

  // Nothing to show while DNSSEC is off.
  router.Add("GET", "/v1/dns/dnssec_info", Access::kApiKey, [d](const ApiRequest& r) {
    return d.store.Read([&](const State& state) {
      const SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      // An empty array is a normal reply, so having DNSSEC off is not reported as an error.
      if (!zone->dnssec) return Reply::Json(nlohmann::json::array());
      return Reply::Json(DnssecInfo(*zone));
    });
  });

  router.Add("GET", "/v1/dns/soa_info", Access::kApiKey, [d](const ApiRequest& r) {
    return d.store.Read([&](const State& state) {
      const SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      return Reply::Json({{"nsprimary", zone->ns_primary}, {"email", zone->email}});
    });
  });

  router.Add("POST", "/v1/dns/soa_update", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* ns = Field(r, "nsprimary");
    const std::string* email = Field(r, "email");
    return d.store.Update([&](State& state) {
      SimDnsZone* zone = FindZone(state, Field(r, "domain"));
      if (zone == nullptr) return InvalidDomain();
      if (ns == nullptr || !IsHostName(*ns, 2)) return Refuse("Invalid nsprimary");
      // A missing email is treated as one without an '@', so one test refuses both and *email
      // below is not read through a null pointer.
      const size_t at = email == nullptr ? std::string::npos : email->find('@');
      if (at == std::string::npos || at == 0 || !IsHostName(email->substr(at + 1), 2)) {
        return Refuse("Invalid email");
      }
      // Both fields are required and are stored together only when both pass.
      zone->ns_primary = *ns;
      zone->email = *email;
      return Ok();
    });
  });
}

}  // namespace nimbosim
