// DNS records of a hosted zone: create, list, change and delete them.
//
// Create returns no record ID: a caller that needs it lists the zone
// afterwards and picks the new record out. Update sends only what it can
// set: a record's name and data are never set to the empty text, its TTL
// and priority never to 0, and its type never changes.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged: a status other than 200
// gives an error whose message is the reply body (an unknown zone gives a
// text that holds "Invalid domain", which List marks ErrorKind::kNotFound).
// Nothing is checked, retried or logged here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/values.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One resource record of a zone. Decoded strictly: "RECORDID", "priority"
// and "ttl" must be JSON integers.
struct DNSRecord {
  int64_t RecordID = 0;
  std::string Type;  // "A", "MX", "SRV", ...
  std::string Name;  // relative to the zone; empty for the zone's own name
  std::string Data;
  int64_t Priority = 0;  // meaningful for MX and SRV
  int64_t TTL = 0;

  bool operator==(const DNSRecord&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"RECORDID", &DNSRecord::RecordID}, json::Field{"type", &DNSRecord::Type},
        json::Field{"name", &DNSRecord::Name},         json::Field{"data", &DNSRecord::Data},
        json::Field{"priority", &DNSRecord::Priority}, json::Field{"ttl", &DNSRecord::TTL},
    };
  }
};

// The form of an update: "domain" and "RECORDID" always; "name", "data",
// "ttl" and "priority" only when not empty / not 0; never "type".
Values UpdateRecordForm(const std::string& domain, const DNSRecord& record);

// Operations in alphabetical order; a zone is named by its domain name.
class DNSRecordService {
 public:
  virtual ~DNSRecordService() = default;

  // POST "/v1/dns/create_record" with all six fields, empty and 0 included.
  virtual tfsdk::Error Create(const Context& ctx, const std::string& domain,
                              const std::string& type, const std::string& name,
                              const std::string& data, int64_t ttl, int64_t priority) const = 0;
  // POST "/v1/dns/delete_record": "domain", "RECORDID" (sent as given).
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& domain,
                              const std::string& record_id) const = 0;
  // GET "/v1/dns/records?domain=...": the zone's records, in reply order.
  virtual tfsdk::Result<std::vector<DNSRecord>> List(const Context& ctx,
                                                     const std::string& domain) const = 0;
  // POST "/v1/dns/update_record" with UpdateRecordForm.
  virtual tfsdk::Error Update(const Context& ctx, const std::string& domain,
                              const DNSRecord& record) const = 0;
};

struct DNSRecordsServiceHandler final : DNSRecordService {
  explicit DNSRecordsServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Error Create(const Context& ctx, const std::string& domain, const std::string& type,
                      const std::string& name, const std::string& data, int64_t ttl,
                      int64_t priority) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& domain,
                      const std::string& record_id) const override;
  tfsdk::Result<std::vector<DNSRecord>> List(const Context& ctx,
                                             const std::string& domain) const override;
  tfsdk::Error Update(const Context& ctx, const std::string& domain,
                      const DNSRecord& record) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
