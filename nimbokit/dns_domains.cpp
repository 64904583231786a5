/*
 * Manages hosted zones by sending the zone's name, plus any settings, to the DNS endpoints.
 * ByDomain starts the field set for each call that concerns one zone; it serves as the query of a
 * read and as the form of a change. List sends no fields and so covers all zones.
 */
#include "nimbokit/dns_domains.h"

#include "nimbokit/operations.h"

namespace nimbokit {
namespace {

// Returns a fresh set by value, so callers can append their own fields without touching another
// call's form.
Values ByDomain(const std::string& domain) {
  Values v;
  v.Add("domain", domain);
  return v;
}

}  // namespace

tfsdk::Error DNSDomainServiceHandler::Create(const Context& ctx, const std::string& domain,
                                             const std::string& server_ip) const {
  Values form = ByDomain(domain);
  form.Add("serverip", server_ip);
  return ops::Change(*client, ctx, "/v1/dns/create_domain", form);
}

tfsdk::Error DNSDomainServiceHandler::Delete(const Context& ctx, const std::string& domain) const {
  return ops::Change(*client, ctx, "/v1/dns/delete_domain", ByDomain(domain));
}

tfsdk::Result<std::vector<std::string>> DNSDomainServiceHandler::DNSSecInfo(
    const Context& ctx, const std::string& domain) const {
  return ops::Get<std::vector<std::string>>(*client, ctx, "/v1/dns/dnssec_info", ByDomain(domain));
}

tfsdk::Result<Soa> DNSDomainServiceHandler::GetSoa(const Context& ctx,
                                                   const std::string& domain) const {
  return ops::Get<Soa>(*client, ctx, "/v1/dns/soa_info", ByDomain(domain));
}

tfsdk::Result<std::vector<DNSDomain>> DNSDomainServiceHandler::List(const Context& ctx) const {
  return ops::Get<std::vector<DNSDomain>>(*client, ctx, "/v1/dns/list");
}

tfsdk::Error DNSDomainServiceHandler::ToggleDNSSec(const Context& ctx, const std::string& domain,
                                                   bool enabled) const {
  Values form = ByDomain(domain);
  // The service takes words here, so true becomes "yes" and false becomes "no"; std::to_string
  // would send 1 or 0 instead.
  form.Add("enable", enabled ? "yes" : "no");
  return ops::Change(*client, ctx, "/v1/dns/dnssec_enable", form);
}

tfsdk::Error DNSDomainServiceHandler::UpdateSoa(const Context& ctx, const std::string& domain,
                                                const std::string& ns_primary,
                                                const std::string& email) const {
  Values form = ByDomain(domain);
  // Both settings go out on every call, even when empty. To change only one, read the current pair
  // with GetSoa and pass the other value back unchanged.
  form.Add("nsprimary", ns_primary);
  form.Add("email", email);
  return ops::Change(*client, ctx, "/v1/dns/soa_update", form);
}

}  // namespace nimbokit
