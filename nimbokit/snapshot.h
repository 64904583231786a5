// Snapshots: images taken from a server instance or fetched by the service
// from a URL. A new snapshot is "pending" until the service reports it
// "complete".
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged (the reply body for a status
// other than 200). The creates take the new ID by the client's rule
// (CreatedID, nimbokit.h) and keep what else the reply says (create_reply.h).
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

struct Snapshot {
  std::string SnapshotID;
  std::string DateCreated;
  std::string Description;
  std::string Size;
  std::string Status;  // "pending", then "complete"
  std::string OsID;
  std::string AppID;

  bool operator==(const Snapshot&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"SNAPSHOTID", &Snapshot::SnapshotID},
        json::Field{"date_created", &Snapshot::DateCreated},
        json::Field{"description", &Snapshot::Description},
        json::Field{"size", &Snapshot::Size},
        json::Field{"status", &Snapshot::Status},
        json::Field{"OSID", &Snapshot::OsID},
        json::Field{"APPID", &Snapshot::AppID},
    };
  }
};

class SnapshotService {
 public:
  virtual ~SnapshotService() = default;

  // POST "/v1/snapshot/create": "SUBID" and "description" (sent also when
  // empty). The reply's ID (and whatever else it decodes to), with
  // Description set to the argument.
  virtual tfsdk::Result<Snapshot> Create(const Context& ctx, const std::string& server_id,
                                         const std::string& description) const = 0;
  // POST "/v1/snapshot/create_from_url": "url". The reply's record.
  virtual tfsdk::Result<Snapshot> CreateFromURL(const Context& ctx,
                                                const std::string& url) const = 0;
  // POST "/v1/snapshot/destroy": "SNAPSHOTID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/snapshot/list": every snapshot, in the reply's order.
  virtual tfsdk::Result<std::vector<Snapshot>> List(const Context& ctx) const = 0;
  // GET "/v1/snapshot/list?SNAPSHOTID=id": the listed snapshot whose ID is
  // `id`, or none when the reply holds no such member (whatever else it
  // holds). An empty ID is refused before any request.
  virtual tfsdk::Result<std::optional<Snapshot>> Get(const Context& ctx,
                                                     const std::string& id) const = 0;
};

struct SnapshotServiceHandler final : SnapshotService {
  explicit SnapshotServiceHandler(nimbokit::Client* c) : Client(c) {}

  tfsdk::Result<Snapshot> Create(const Context& ctx, const std::string& server_id,
                                 const std::string& description) const override;
  tfsdk::Result<Snapshot> CreateFromURL(const Context& ctx, const std::string& url) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<Snapshot>> List(const Context& ctx) const override;
  tfsdk::Result<std::optional<Snapshot>> Get(const Context& ctx,
                                             const std::string& id) const override;

  nimbokit::Client* Client;
};

}  // namespace nimbokit
