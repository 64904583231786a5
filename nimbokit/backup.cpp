/*
 * Reads backups from one list endpoint, where an optional query field narrows the reply to one
 * backup or to one server's backups.
 */
#include "nimbokit/backup.h"

#include "nimbokit/operations.h"

namespace nimbokit {

namespace {
constexpr std::string_view kPath = "/v1/backup/list";
}

tfsdk::Result<Backup> BackupServiceHandler::Get(const Context& ctx,
                                                const std::string& backup_id) const {
  Values query;
  query.Add("BACKUPID", backup_id);
  // Even a lookup by a single ID is answered with a keyed reply, so it is decoded as Keyed and not
  // as a bare Backup.
  tfsdk::Result<json::Keyed<Backup>> keyed =
      ops::Get<json::Keyed<Backup>>(*client, ctx, kPath, query);
  if (!keyed) return keyed.error();
  const Backup* last = keyed->Last();
  return last != nullptr ? *last : Backup{};
}

tfsdk::Result<std::vector<Backup>> BackupServiceHandler::List(const Context& ctx) const {
  return ops::GetKeyedList<Backup>(*client, ctx, kPath);
}

tfsdk::Result<std::vector<Backup>> BackupServiceHandler::ListBySub(
    const Context& ctx, const std::string& instance_id) const {
  Values query;
  query.Add("SUBID", instance_id);
  return ops::GetKeyedList<Backup>(*client, ctx, kPath, query);
}

}  // namespace nimbokit
