// Reserved IP addresses and subnets: create, list, attach to and detach
// from a server, convert a server's address, destroy. Attach, detach and
// destroy name the reservation by its subnet (ReservedIP::Subnet), not by
// its ID.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// Decodes itself leniently, like BlockStorage: IDs as plain decimal text,
// "DCID" and "subnet_size" as integers from strings or numbers.
struct ReservedIP {
  std::string ReservedIPID;
  int64_t RegionID = 0;
  std::string IPType;
  std::string Subnet;
  int64_t SubnetSize = 0;
  std::string Label;
  std::string AttachedID;

  tfsdk::Error UnmarshalJSON(const json::Json& value);

  bool operator==(const ReservedIP&) const = default;

  // The JSON keys, for rendering the record (decoding is UnmarshalJSON's).
  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"SUBID", &ReservedIP::ReservedIPID},
        json::Field{"DCID", &ReservedIP::RegionID},
        json::Field{"ip_type", &ReservedIP::IPType},
        json::Field{"subnet", &ReservedIP::Subnet},
        json::Field{"subnet_size", &ReservedIP::SubnetSize},
        json::Field{"label", &ReservedIP::Label},
        json::Field{"attached_SUBID", &ReservedIP::AttachedID},
    };
  }
};

class ReservedIPService {
 public:
  virtual ~ReservedIPService() = default;

  // POST "/v1/reservedip/attach": "ip_address", "attach_SUBID".
  virtual tfsdk::Error Attach(const Context& ctx, const std::string& address,
                              const std::string& server_id) const = 0;
  // POST "/v1/reservedip/convert": "SUBID", "ip_address", "label" when not
  // empty. The returned record carries the label argument, also when empty.
  virtual tfsdk::Result<ReservedIP> Convert(const Context& ctx, const std::string& address,
                                            const std::string& server_id,
                                            const std::string& label) const = 0;
  // POST "/v1/reservedip/create": "DCID", "ip_type", "label" when not empty.
  // The returned record carries the three arguments whatever the reply said;
  // its ID is the reply's "SUBID" alone (CreatedID, nimbokit.h), as for Convert.
  virtual tfsdk::Result<ReservedIP> Create(const Context& ctx, int64_t region_id,
                                           const std::string& ip_type,
                                           const std::string& label) const = 0;
  // POST "/v1/reservedip/destroy": "ip_address".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& address) const = 0;
  // POST "/v1/reservedip/detach": "ip_address", "detach_SUBID".
  virtual tfsdk::Error Detach(const Context& ctx, const std::string& address,
                              const std::string& server_id) const = 0;
  // GET "/v1/reservedip/list": keyed by reserved IP ID; the records in the
  // reply's order (callers must not rely on it).
  virtual tfsdk::Result<std::vector<ReservedIP>> List(const Context& ctx) const = 0;
};

struct ReservedIPServiceHandler final : ReservedIPService {
  explicit ReservedIPServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Error Attach(const Context& ctx, const std::string& address,
                      const std::string& server_id) const override;
  tfsdk::Result<ReservedIP> Convert(const Context& ctx, const std::string& address,
                                    const std::string& server_id,
                                    const std::string& label) const override;
  tfsdk::Result<ReservedIP> Create(const Context& ctx, int64_t region_id,
                                   const std::string& ip_type,
                                   const std::string& label) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& address) const override;
  tfsdk::Error Detach(const Context& ctx, const std::string& address,
                      const std::string& server_id) const override;
  tfsdk::Result<std::vector<ReservedIP>> List(const Context& ctx) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
