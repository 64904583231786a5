// Server backups (on, off, schedule) and ISO attachment.
#include <algorithm>
#include <array>
#include <ctime>
#include <string>

#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// Both constants are 64-bit, so the products in NextRun are computed in 64 bits as well.
constexpr int64_t kHourMs = 60 * 60 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;
// The kinds the set_schedule path accepts. A kind added here also needs a branch in RunsOn, where
// an unmatched one runs every day.
constexpr std::array<const char*, 5> kCronTypes = {"daily", "weekly", "monthly", "daily_alt_even",
                                                   "daily_alt_odd"};

// Tells whether the schedule runs on the given UTC day. The even and odd kinds go by the day of
// the month, not by every second day, so an odd schedule runs on the 31st and again on the 1st.
bool RunsOn(const BackupSchedule& schedule, const std::tm& day) {
  const std::string& type = schedule.cron_type;
  if (type == "weekly") return day.tm_wday == schedule.dow;
  if (type == "monthly") return day.tm_mday == schedule.dom;
  if (type == "daily_alt_even") return day.tm_mday % 2 == 0;
  if (type == "daily_alt_odd") return day.tm_mday % 2 == 1;
  return true;  // daily
}

// The first run after `now_ms`, in UTC, as "YYYY-MM-DD HH:MM:SS".
std::string NextRun(const BackupSchedule& schedule, int64_t now_ms) {
  // Rounds down to midnight UTC, since Unix time counts whole days from a midnight.
  const int64_t today = now_ms - now_ms % kDayMs;
  // A day of the month from 1 to 28 occurs in every month, so even a monthly schedule finds its
  // next run well within 62 days.
  for (int i = 0; i < 62; ++i) {
    const int64_t run = today + i * kDayMs + schedule.hour * kHourMs;
    std::time_t seconds = static_cast<std::time_t>(run / 1000);
    std::tm day{};
    gmtime_r(&seconds, &day);
    // Today's run counts only if it is still ahead. At 10:30 on the 5th, a daily schedule for hour
    // 9 skips 09:00 that day and gives 09:00 on the 6th.
    if (run > now_ms && RunsOn(schedule, day)) return DateTime(run);
  }
  return "";
}

// A whole number field within [low, high]; absent keeps `current`.
bool ReadNumber(const ApiRequest& r, const char* name, int low, int high, int& current) {
  const std::string* text = Field(r, name);
  if (text == nullptr) return true;
  // At most two digits, so stoi cannot overflow. "07" is read as 7, while "007" is refused.
  if (!IsDecimal(*text) || text->size() > 2) return false;
  const int value = std::stoi(*text);
  if (value < low || value > high) return false;
  // Written only after all the tests, so a refused field leaves current as it was.
  current = value;
  return true;
}

void AddBackupSwitch(Router& router, AreaDeps d, const char* path, bool on) {
  router.Add("POST", path, Access::kApiKey, [d, on](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      // Only the switch changes; the schedule is kept, so enabling backups again resumes with the
      // old one.
      s.record["auto_backups"] = on ? "yes" : "no";
      return Ok();
    });
  });
}

}  // namespace

void RegisterServerBackupRoutes(Router& router, AreaDeps d) {
  AddBackupSwitch(router, d, "/v1/server/backup_enable", true);
  AddBackupSwitch(router, d, "/v1/server/backup_disable", false);

  router.Add("POST", "/v1/server/backup_get_schedule", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t now) {
      const BackupSchedule& b = s.backup_schedule;
      // The next run is worked out even when backups are off, so read it together with "enabled".
      return Reply::Json({{"enabled", s.Text("auto_backups") == "yes"},
                          {"cron_type", b.cron_type},
                          {"next_scheduled_time_utc", NextRun(b, now)},
                          {"hour", b.hour},
                          {"dow", b.dow},
                          {"dom", b.dom}});
    });
  });
  // "hour" 0..23 (UTC), "dow" 0..6 (0 = Sunday), "dom" 1..28 (0 is taken for
  // schedules that are not monthly); a field left
  // out keeps its value. Nothing changes when any field is refused.
  router.Add("POST", "/v1/server/backup_set_schedule", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      // Edits go to a copy that is stored only at the end; a bad later field then cannot leave
      // half a schedule behind.
      BackupSchedule next = s.backup_schedule;
      // The kind is read before the day of the month because the dom test depends on it. Switching
      // to monthly while the stored dom is 0 is refused unless a new dom comes along.
      if (const std::string* type = Field(r, "cron_type")) {
        // type points to a std::string, so find compares the text and not the pointers in the
        // table.
        if (std::find(kCronTypes.begin(), kCronTypes.end(), *type) == kCronTypes.end()) {
          return Refuse(
              "Invalid cron_type: use daily, weekly, monthly, daily_alt_even or "
              "daily_alt_odd");
        }
        next.cron_type = *type;
      }
      if (!ReadNumber(r, "hour", 0, 23, next.hour)) return Refuse("Invalid hour: use 0 to 23");
      if (!ReadNumber(r, "dow", 0, 6, next.dow)) return Refuse("Invalid dow: use 0 to 6");
      // Clients send every field whatever the kind of schedule, so a day of
      // the month of 0 is fine until the schedule is monthly.
      if (!ReadNumber(r, "dom", 0, 28, next.dom) ||
          (next.cron_type == "monthly" && next.dom == 0)) {
        return Refuse("Invalid dom: use 1 to 28");
      }
      s.backup_schedule = next;
      return Ok();
    });
  });

  router.Add("POST", "/v1/server/iso_attach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      const std::string* iso = Field(r, "ISOID");
      // Zero is refused because iso_status reports "0" when nothing is attached.
      if (iso == nullptr || !IsDecimal(*iso) || std::stoll(*iso) == 0)
        return Refuse("Invalid ISOID");
      // One ISO at a time. A server created with an ISOID starts with it attached, so it needs a
      // detach first as well.
      if (!s.iso_id.empty()) return Refuse("An ISO is already attached; detach it first");
      s.iso_id = *iso;
      return Ok();
    });
  });
  router.Add("POST", "/v1/server/iso_detach", Access::kApiKey, [d](const ApiRequest& r) {
    return UpdateServer(d, r, [&](State&, SimServer& s, int64_t) {
      if (s.iso_id.empty()) return Refuse("No ISO is attached");
      // An empty iso_id is what marks a server without an ISO, for attach, detach and status
      // alike.
      s.iso_id.clear();
      return Ok();
    });
  });
  router.Add("GET", "/v1/server/iso_status", Access::kApiKey, [d](const ApiRequest& r) {
    return ReadServer(d, r, [&](const State&, const SimServer& s, int64_t) {
      if (s.iso_id.empty()) return Reply::Json({{"state", "ready"}, {"ISOID", "0"}});
      return Reply::Json({{"state", "isomounted"}, {"ISOID", s.iso_id}});
    });
  });
}

}  // namespace nimbosim
