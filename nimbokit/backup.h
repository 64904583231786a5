// Backups: the automatic backups of the account's servers.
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

struct Backup {
  std::string BackupID;
  std::string DateCreated;
  std::string Description;
  std::string Size;
  std::string Status;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"BACKUPID", &Backup::BackupID},
        json::Field{"date_created", &Backup::DateCreated},
        json::Field{"description", &Backup::Description},
        json::Field{"size", &Backup::Size},
        json::Field{"status", &Backup::Status},
    };
  }
};

class BackupService {
 public:
  virtual ~BackupService() = default;
  // GET "/v1/backup/list?BACKUPID=..."; the last entry of the reply, or an
  // empty Backup (no error) when the service lists none: test BackupID.
  virtual tfsdk::Result<Backup> Get(const Context& ctx, const std::string& backup_id) const = 0;
  // GET "/v1/backup/list".
  virtual tfsdk::Result<std::vector<Backup>> List(const Context& ctx) const = 0;
  // GET "/v1/backup/list?SUBID=...": the backups of one server.
  virtual tfsdk::Result<std::vector<Backup>> ListBySub(const Context& ctx,
                                                       const std::string& instance_id) const = 0;
};

struct BackupServiceHandler final : BackupService {
  explicit BackupServiceHandler(Client* c) : client(c) {}
  tfsdk::Result<Backup> Get(const Context& ctx, const std::string& backup_id) const override;
  tfsdk::Result<std::vector<Backup>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<Backup>> ListBySub(const Context& ctx,
                                               const std::string& instance_id) const override;

  Client* client;
};

}  // namespace nimbokit
