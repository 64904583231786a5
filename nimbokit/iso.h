// Private ISO images, fetched by the service from a URL ("pending" until
// "complete"), and the service's catalogue of public ISO images.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged (the reply body for a status
// other than 200). The create takes the new ID by the client's rule
// (CreatedID, nimbokit.h), which must be a positive whole number here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One private ISO image. Decoded strictly: "ISOID" and "size" are JSON integers.
struct ISO {
  int64_t ISOID = 0;
  std::string DateCreated;
  std::string FileName;
  int64_t Size = 0;
  std::string MD5Sum;
  std::string SHA512Sum;
  std::string Status;  // "pending", then "complete"

  bool operator==(const ISO&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ISOID", &ISO::ISOID},       json::Field{"date_created", &ISO::DateCreated},
        json::Field{"filename", &ISO::FileName}, json::Field{"size", &ISO::Size},
        json::Field{"md5sum", &ISO::MD5Sum},     json::Field{"sha512sum", &ISO::SHA512Sum},
        json::Field{"status", &ISO::Status},
    };
  }
};

// One public ISO image of the service's catalogue.
struct PublicISO {
  int64_t ISOID = 0;
  std::string Name;
  std::string Description;

  bool operator==(const PublicISO&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"ISOID", &PublicISO::ISOID},
        json::Field{"name", &PublicISO::Name},
        json::Field{"description", &PublicISO::Description},
    };
  }
};

class ISOService {
 public:
  virtual ~ISOService() = default;

  // POST "/v1/iso/create_from_url": "url". The reply's record; its ISOID
  // may come as a JSON integer or as decimal text.
  virtual tfsdk::Result<ISO> CreateFromURL(const Context& ctx, const std::string& url) const = 0;
  // POST "/v1/iso/destroy": "ISOID" in decimal.
  virtual tfsdk::Error Delete(const Context& ctx, int64_t id) const = 0;
  // GET "/v1/iso/list": every private image, in the reply's order.
  virtual tfsdk::Result<std::vector<ISO>> List(const Context& ctx) const = 0;
  // GET "/v1/iso/list_public": the public catalogue, in the reply's order.
  virtual tfsdk::Result<std::vector<PublicISO>> GetPublicList(const Context& ctx) const = 0;
};

struct ISOServiceHandler final : ISOService {
  explicit ISOServiceHandler(nimbokit::Client* c) : Client(c) {}

  tfsdk::Result<ISO> CreateFromURL(const Context& ctx, const std::string& url) const override;
  tfsdk::Error Delete(const Context& ctx, int64_t id) const override;
  tfsdk::Result<std::vector<ISO>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<PublicISO>> GetPublicList(const Context& ctx) const override;

  nimbokit::Client* Client;
};

}  // namespace nimbokit
