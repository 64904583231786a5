// Block storage volumes: create, list, label, resize, attach to and detach
// from a server, delete.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged. Nothing is checked, retried
// or logged here.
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

// Decodes itself leniently: IDs and the cost may come as strings or numbers
// and are kept as plain decimal text ("0", false and null give ""); "DCID"
// and "size_gb" are integers sent as strings or numbers.
struct BlockStorage {
  std::string BlockStorageID;
  std::string DateCreated;
  std::string CostPerMonth;
  std::string Status;
  int64_t SizeGB = 0;
  int64_t RegionID = 0;
  std::string InstanceID;
  std::string Label;

  tfsdk::Error UnmarshalJSON(const json::Json& value);

  bool operator==(const BlockStorage&) const = default;

  // The JSON keys, for rendering the record (decoding is UnmarshalJSON's).
  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"SUBID", &BlockStorage::BlockStorageID},
        json::Field{"date_created", &BlockStorage::DateCreated},
        json::Field{"cost_per_month", &BlockStorage::CostPerMonth},
        json::Field{"status", &BlockStorage::Status},
        json::Field{"size_gb", &BlockStorage::SizeGB},
        json::Field{"DCID", &BlockStorage::RegionID},
        json::Field{"attached_to_SUBID", &BlockStorage::InstanceID},
        json::Field{"label", &BlockStorage::Label},
    };
  }
};

// A volume ID is BlockStorage::BlockStorageID; a server ID is the instance's.
class BlockStorageService {
 public:
  virtual ~BlockStorageService() = default;

  // POST "/v1/block/attach": "SUBID", "attach_to_SUBID".
  virtual tfsdk::Error Attach(const Context& ctx, const std::string& id,
                              const std::string& server_id) const = 0;
  // POST "/v1/block/create": "DCID", "size_gb", "label" (also when empty).
  // The returned record carries the three arguments whatever the reply said;
  // its ID is the reply's "SUBID" alone (CreatedID, nimbokit.h).
  virtual tfsdk::Result<BlockStorage> Create(const Context& ctx, int64_t region_id, int64_t size_gb,
                                             const std::string& label) const = 0;
  // POST "/v1/block/delete": "SUBID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // POST "/v1/block/detach": "SUBID".
  virtual tfsdk::Error Detach(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/block/list?SUBID=id": one record, not a list.
  virtual tfsdk::Result<BlockStorage> Get(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/block/list": a JSON array, in the reply's order.
  virtual tfsdk::Result<std::vector<BlockStorage>> List(const Context& ctx) const = 0;
  // POST "/v1/block/resize": "SUBID", "size_gb".
  virtual tfsdk::Error Resize(const Context& ctx, const std::string& id, int64_t size_gb) const = 0;
  // POST "/v1/block/label_set": "SUBID", "label" (also when empty).
  virtual tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                                const std::string& label) const = 0;
};

struct BlockStorageServiceHandler final : BlockStorageService {
  explicit BlockStorageServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Error Attach(const Context& ctx, const std::string& id,
                      const std::string& server_id) const override;
  tfsdk::Result<BlockStorage> Create(const Context& ctx, int64_t region_id, int64_t size_gb,
                                     const std::string& label) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Error Detach(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<BlockStorage> Get(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<BlockStorage>> List(const Context& ctx) const override;
  tfsdk::Error Resize(const Context& ctx, const std::string& id, int64_t size_gb) const override;
  tfsdk::Error SetLabel(const Context& ctx, const std::string& id,
                        const std::string& label) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
