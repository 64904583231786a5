// DNS domains (hosted zones): create and delete them, list them, switch
// DNSSEC on or off and read its keys, read and change the SOA settings.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged: a status other than 200
// gives an error whose message is the reply body (an unknown zone gives a
// text that holds "Invalid domain"). Nothing is checked, retried or logged
// here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One hosted zone. Decoded strictly.
struct DNSDomain {
  std::string Domain;       // the zone's name; every DNS operation names the zone by it
  std::string DateCreated;  // in the service's own text form

  bool operator==(const DNSDomain&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"domain", &DNSDomain::Domain},
        json::Field{"date_created", &DNSDomain::DateCreated},
    };
  }
};

// The SOA settings of a zone.
struct Soa {
  std::string NsPrimary;
  std::string Email;

  bool operator==(const Soa&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"nsprimary", &Soa::NsPrimary},
        json::Field{"email", &Soa::Email},
    };
  }
};

// Operations in alphabetical order; a zone is named by its domain name.
class DNSDomainService {
 public:
  virtual ~DNSDomainService() = default;

  // POST "/v1/dns/create_domain": "domain", "serverip" (the address of the
  // zone's default record).
  virtual tfsdk::Error Create(const Context& ctx, const std::string& domain,
                              const std::string& server_ip) const = 0;
  // POST "/v1/dns/delete_domain": "domain".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& domain) const = 0;
  // GET "/v1/dns/dnssec_info?domain=...": the DNSSEC key texts, in reply order.
  virtual tfsdk::Result<std::vector<std::string>> DNSSecInfo(const Context& ctx,
                                                             const std::string& domain) const = 0;
  // GET "/v1/dns/soa_info?domain=...".
  virtual tfsdk::Result<Soa> GetSoa(const Context& ctx, const std::string& domain) const = 0;
  // GET "/v1/dns/list": every zone, in reply order.
  virtual tfsdk::Result<std::vector<DNSDomain>> List(const Context& ctx) const = 0;
  // POST "/v1/dns/dnssec_enable": "domain", "enable" = "yes" or "no".
  virtual tfsdk::Error ToggleDNSSec(const Context& ctx, const std::string& domain,
                                    bool enabled) const = 0;
  // POST "/v1/dns/soa_update": "domain", "nsprimary", "email".
  virtual tfsdk::Error UpdateSoa(const Context& ctx, const std::string& domain,
                                 const std::string& ns_primary, const std::string& email) const = 0;
};

struct DNSDomainServiceHandler final : DNSDomainService {
  explicit DNSDomainServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Error Create(const Context& ctx, const std::string& domain,
                      const std::string& server_ip) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& domain) const override;
  tfsdk::Result<std::vector<std::string>> DNSSecInfo(const Context& ctx,
                                                     const std::string& domain) const override;
  tfsdk::Result<Soa> GetSoa(const Context& ctx, const std::string& domain) const override;
  tfsdk::Result<std::vector<DNSDomain>> List(const Context& ctx) const override;
  tfsdk::Error ToggleDNSSec(const Context& ctx, const std::string& domain,
                            bool enabled) const override;
  tfsdk::Error UpdateSoa(const Context& ctx, const std::string& domain,
                         const std::string& ns_primary, const std::string& email) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
