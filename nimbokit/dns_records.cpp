/*
 * Turns each DNS record operation into form or query fields and hands them to the shared helpers
 * in ops. Create, Delete and Update return the helper's error as it comes, while List passes its
 * result through MarkNotFound. No state is kept between calls, but the client must be non-null and
 * outlive them.
 */
#include "nimbokit/not_found.h"
#include "nimbokit/dns_records.h"

#include "nimbokit/operations.h"

namespace nimbokit {

Values UpdateRecordForm(const std::string& domain, const DNSRecord& record) {
  Values form;
  form.Add("domain", domain);
  form.Add("RECORDID", std::to_string(record.RecordID));
  if (!record.Name.empty()) form.Add("name", record.Name);
  if (!record.Data.empty()) form.Add("data", record.Data);
  // TTL 300 with priority 0 adds "ttl=300" and no "priority", so 0 here means "not given".
  if (record.TTL != 0) form.Add("ttl", std::to_string(record.TTL));
  if (record.Priority != 0) form.Add("priority", std::to_string(record.Priority));
  return form;
}

tfsdk::Error DNSRecordsServiceHandler::Create(const Context& ctx, const std::string& domain,
                                              const std::string& type, const std::string& name,
                                              const std::string& data, int64_t ttl,
                                              int64_t priority) const {
  Values form;
  form.Add("domain", domain);
  form.Add("type", type);
  form.Add("name", name);
  form.Add("data", data);
  form.Add("ttl", std::to_string(ttl));
  form.Add("priority", std::to_string(priority));
  return ops::Change(*client, ctx, "/v1/dns/create_record", form);
}

tfsdk::Error DNSRecordsServiceHandler::Delete(const Context& ctx, const std::string& domain,
                                              const std::string& record_id) const {
  Values form;
  form.Add("domain", domain);
  // The ID is text here but an integer in DNSRecord, so a caller holding a listed record converts
  // it first.
  form.Add("RECORDID", record_id);
  return ops::Change(*client, ctx, "/v1/dns/delete_record", form);
}

tfsdk::Result<std::vector<DNSRecord>> DNSRecordsServiceHandler::List(
    const Context& ctx, const std::string& domain) const {
  Values query;
  query.Add("domain", domain);
  // The phrase may stand anywhere in the message, hence kContains.
  return MarkNotFound(ops::Get<std::vector<DNSRecord>>(*client, ctx, "/v1/dns/records", query),
                      "Invalid domain", Wording::kContains);
}

tfsdk::Error DNSRecordsServiceHandler::Update(const Context& ctx, const std::string& domain,
                                              const DNSRecord& record) const {
  // RecordID picks the target; non-empty, non-zero fields are sent even if unchanged.
  return ops::Change(*client, ctx, "/v1/dns/update_record", UpdateRecordForm(domain, record));
}

}  // namespace nimbokit
