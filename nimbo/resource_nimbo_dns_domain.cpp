/*
 * Manages a DNS zone together with one record in it, the first A record with an empty name, whose
 * data is shown as server_ip. The domain name doubles as the resource ID, so reads find the zone
 * by that name and then look up its record. If either is missing, the resource is dropped from
 * state rather than reported as an error. The address is checked at validation when it is known
 * and again on creation. Updates rewrite only the record, since a new domain name replaces the
 * zone.
 */
#include "nimbo/resource_nimbo_dns_domain.h"

#include <arpa/inet.h>

#include "nimbo/created_read.h"
#include "nimbo/resource_support.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

// Shared by validation and create, so the same bad address gives the same message at either point.
std::string invalidIPMessage(const std::string& ip) {
  return "The supplied IP address is invalid : " + ip;
}

void dropGone(ResourceData& d) {
  forgetGone(d, "Removing DNS domain " + d.Id() + " because it is gone");
}

void dropWithoutDefault(ResourceData& d) {
  forgetGone(d, "Removing DNS domain (" + d.Id() + ") because it has no default record");
}

// Needs two calls: the zone list shows whether the domain exists, and the record list supplies the
// address. Both values are written together at the end, so a failure in between changes neither.
Error resourceNimboDNSDomainRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto domains = (*client)->DNSDomain->List(callContext(d));
  if (!domains.ok()) return Error::New("Error getting domains ");
  const nimbokit::DNSDomain* zone = nullptr;
  for (const auto& candidate : *domains) {
    // The comparison is exact, so an ID that differs only in letter case finds no zone.
    if (candidate.Domain == d.Id()) {
      zone = &candidate;
      break;
    }
  }
  if (zone == nullptr) {
    dropGone(d);
    return {};
  }

  auto records = (*client)->DNSRecord->List(callContext(d), d.Id());
  if (!records.ok()) {
    // The zone can disappear between the two calls. Not found here therefore means the same as a
    // missing zone above.
    if (records.error().Is(ErrorKind::kNotFound)) {
      dropGone(d);
      return {};
    }
    return records.error().Prefixed("Error getting DNS records for DNS domain " + d.Id() + ": ");
  }
  const nimbokit::DNSRecord* record = defaultRecord(*records);
  if (record == nullptr) {
    dropWithoutDefault(d);
    return {};
  }
  return d.SetAll({
      {"domain", zone->Domain},
      {"server_ip", record->Data},
  });
}

Error resourceNimboDNSDomainCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string domain = d.GetString("domain");
  const std::string ip = d.GetString("server_ip");
  // Checked again because validation passes an address that isn't known yet. A bad one ends the
  // create before the service is called.
  if (!isIPAddress(ip)) return Error::InvalidInput(invalidIPMessage(ip));

  tfsdk::Log("[INFO] Creating DNS domain");
  if (auto err = (*client)->DNSDomain->Create(callContext(d), domain, ip)) {
    return err.Prefixed("Error while creating DNS domain : ");
  }
  // The ID is the name that was sent, not a value from the reply, and the read that follows
  // searches by it.
  d.SetId(domain);
  return readAfterCreate(d, meta, resourceNimboDNSDomainRead, "DNS domain");
}

Error resourceNimboDNSDomainUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto records = (*client)->DNSRecord->List(callContext(d), d.Id());
  if (!records.ok()) {
    if (records.error().Is(ErrorKind::kNotFound)) {
      dropGone(d);
      return {};
    }
    return records.error().Prefixed("Error getting DNS records for DNS domain " + d.Id() + ": ");
  }
  const nimbokit::DNSRecord* found = defaultRecord(*records);
  if (found == nullptr) {
    dropWithoutDefault(d);
    return resourceNimboDNSDomainRead(d, meta);
  }
  // Works on a copy of the listed record with only its data replaced, so the record's ID and other
  // fields go back to the service as they were.
  nimbokit::DNSRecord record = *found;
  record.Data = d.GetString("server_ip");
  tfsdk::Log("[INFO] Updating DNS domain");
  if (auto err = (*client)->DNSRecord->Update(callContext(d), d.Id(), record)) {
    return err.Prefixed("Error updating the default DNS record for DNS domain " + d.Id() + " : ");
  }
  return resourceNimboDNSDomainRead(d, meta);
}

Error resourceNimboDNSDomainDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting DNS domain (" + d.Id() + ")");
  if (auto err = (*client)->DNSDomain->Delete(callContext(d), d.Id())) {
    return err.Prefixed("Error destroying DNS domain " + d.Id() + ": ");
  }
  return {};
}

std::vector<tfsdk::schema::ConfigError> validateDNSDomainConfig(const ResourceData& c) {
  // An unknown address can't be judged yet, so no error is raised; the create checks it once it
  // has a value.
  if (!c.IsKnown("server_ip")) return {};
  const std::string ip = c.GetString("server_ip");
  if (isIPAddress(ip)) return {};
  return {{"server_ip", invalidIPMessage(ip)}};
}

}  // namespace

bool isIPAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// null when no record fits. If several fit, the first in the list wins.
const nimbokit::DNSRecord* defaultRecord(const std::vector<nimbokit::DNSRecord>& records) {
  for (const auto& r : records) {
    if (r.Type == "A" && r.Name.empty()) return &r;
  }
  return nullptr;
}

// domain has ForceNew, so the update has only server_ip to handle.
Resource resourceNimboDNSDomain() {
  return Resource{
      .Schema =
          {
              {"domain",
               {.Type = ValueType::kString,
                .Required = true,
                .ForceNew = true,
                .ValidateFunc = tfsdk::schema::NoZeroValues,
                .Description =
                    "The zone's domain name; must not be empty. A change replaces the zone."}},
              {"server_ip",
               {.Type = ValueType::kString,
                .Required = true,
                .Description = "IPv4 or IPv6 address that the zone's default record (an `A` "
                               "record with an empty name) points at. Changed in place."}},
          },
      .Create = resourceNimboDNSDomainCreate,
      .Read = resourceNimboDNSDomainRead,
      .Update = resourceNimboDNSDomainUpdate,
      .Delete = resourceNimboDNSDomainDelete,
      .Importer = true,
      .ValidateResource = validateDNSDomainConfig,
      .Description = "A DNS domain (zone) with its default record",
      .IdDescription = "The domain name.",
  };
}

}  // namespace nimbo
