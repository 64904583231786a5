#include "nimbo/resource_nimbo_dns_domain.h"

#include <arpa/inet.h>

#include <utility>

#include "nimbo/created_read.h"
#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"
#include "nimbokit/nimbokit.h"
#include "tfsdk/log.h"
#include "tfsdk/schema/validators.h"

namespace nimbo {
namespace {

using tfsdk::Error;
using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::Schema;
using tfsdk::schema::ValueType;

// Requests of a callback stop waiting for their pause when the host stops.
nimbokit::Context ctx(const ResourceData& d) {
  return nimbokit::Context(d.StopToken());
}

Error Errorf(std::string message) {
  return Error::New(std::move(message));
}

std::string invalidIPMessage(const std::string& ip) {
  return "The supplied IP address is invalid : " + ip;
}

bool isInvalidDomain(const Error& err) {
  return err.message().find("Invalid domain") != std::string::npos;
}

void dropGone(ResourceData& d) {
  tfsdk::Log("[WARN] Removing DNS domain " + d.Id() + " because it is gone");
  d.SetId("");
}

void dropWithoutDefault(ResourceData& d) {
  tfsdk::Log("[WARN] Removing DNS domain (" + d.Id() + ") because it has no default record");
  d.SetId("");
}

Error resourceNimboDNSDomainRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto domains = (*client)->DNSDomain->List(ctx(d));
  if (!domains.ok()) return Errorf("Error getting domains ");
  const nimbokit::DNSDomain* zone = nullptr;
  for (const auto& candidate : *domains) {
    if (candidate.Domain == d.Id()) {
      zone = &candidate;
      break;
    }
  }
  if (zone == nullptr) {
    dropGone(d);
    return {};
  }

  auto records = (*client)->DNSRecord->List(ctx(d), d.Id());
  if (!records.ok()) {
    if (isInvalidDomain(records.error())) {
      dropGone(d);
      return {};
    }
    return Errorf("Error getting DNS records for DNS domain " + d.Id() + ": " +
                  records.error().message());
  }
  const nimbokit::DNSRecord* record = defaultRecord(*records);
  if (record == nullptr) {
    dropWithoutDefault(d);
    return {};
  }
  d.Set("domain", zone->Domain);
  d.Set("server_ip", record->Data);
  return {};
}

Error resourceNimboDNSDomainCreate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  const std::string domain = d.GetString("domain");
  const std::string ip = d.GetString("server_ip");
  if (!isIPAddress(ip)) return Errorf(invalidIPMessage(ip));

  tfsdk::Log("[INFO] Creating DNS domain");
  if (auto err = (*client)->DNSDomain->Create(ctx(d), domain, ip)) {
    return Errorf("Error while creating DNS domain : " + err.message());
  }
  d.SetId(domain);
  return readAfterCreate(d, meta, resourceNimboDNSDomainRead, "DNS domain");
}

Error resourceNimboDNSDomainUpdate(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();

  auto records = (*client)->DNSRecord->List(ctx(d), d.Id());
  if (!records.ok()) {
    if (isInvalidDomain(records.error())) {
      dropGone(d);
      return {};
    }
    return Errorf("Error getting DNS records for DNS domain " + d.Id() + ": " +
                  records.error().message());
  }
  const nimbokit::DNSRecord* found = defaultRecord(*records);
  if (found == nullptr) {
    dropWithoutDefault(d);
    return resourceNimboDNSDomainRead(d, meta);
  }
  nimbokit::DNSRecord record = *found;
  record.Data = d.GetString("server_ip");
  tfsdk::Log("[INFO] Updating DNS domain");
  if (auto err = (*client)->DNSRecord->Update(ctx(d), d.Id(), record)) {
    return Errorf("Error updating the default DNS record for DNS domain " + d.Id() + " : " +
                  err.message());
  }
  return resourceNimboDNSDomainRead(d, meta);
}

Error resourceNimboDNSDomainDelete(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  tfsdk::Log("[INFO] Deleting DNS domain (" + d.Id() + ")");
  if (auto err = (*client)->DNSDomain->Delete(ctx(d), d.Id())) {
    return Errorf("Error destroying DNS domain " + d.Id() + ": " + err.message());
  }
  return {};
}

std::vector<tfsdk::schema::ConfigError> validateDNSDomainConfig(const ResourceData& c) {
  if (!c.IsKnown("server_ip")) return {};
  const std::string ip = c.GetString("server_ip");
  if (isIPAddress(ip)) return {};
  return {{"server_ip", invalidIPMessage(ip)}};
}

Schema requiredString(bool force_new) {
  Schema s;
  s.Type = ValueType::kString;
  s.Required = true;
  s.ForceNew = force_new;
  return s;
}

}  // namespace

bool isIPAddress(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

const nimbokit::DNSRecord* defaultRecord(const std::vector<nimbokit::DNSRecord>& records) {
  for (const auto& r : records) {
    if (r.Type == "A" && r.Name.empty()) return &r;
  }
  return nullptr;
}

tfsdk::schema::Resource resourceNimboDNSDomain() {
  Schema domain = requiredString(true);
  domain.ValidateFunc = tfsdk::schema::NoZeroValues;
  tfsdk::schema::Resource r;
  r.Schema = {
      {"domain", domain},
      {"server_ip", requiredString(false)},
  };
  describeAttributes(
      r.Schema,
      {
          {"domain", "The zone's domain name; must not be empty. A change replaces the zone."},
          {"server_ip",
           "IPv4 or IPv6 address that the zone's default record (an `A` record with an empty "
           "name) points at. Changed in place."},
      });
  r.Create = resourceNimboDNSDomainCreate;
  r.Read = resourceNimboDNSDomainRead;
  r.Update = resourceNimboDNSDomainUpdate;
  r.Delete = resourceNimboDNSDomainDelete;
  r.Importer = true;
  r.ValidateResource = validateDNSDomainConfig;
  return r;
}

}  // namespace nimbo
