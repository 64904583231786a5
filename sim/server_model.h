// One simulated server instance: the record as the service sends it, plus
// what the simulator keeps to answer the other server paths (install clock,
// power, private networks, addresses, user data, backup schedule, ISO).
//
// The install clock is kept as timestamps, so status and power status follow
// from the time of a read (see server_lifecycle.h) and a restart from the
// state file carries on where it stopped.
//
// Thread safety: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tfsdk/result.h"

namespace nimbosim {

// A private network attached to a server, as "/v1/server/private_networks"
// lists it.
struct Attachment {
  std::string network_id;
  std::string mac_address;
  std::string ip_address;
};

struct BackupSchedule {
  std::string cron_type = "weekly";  // daily, weekly, monthly, daily_alt_even, daily_alt_odd
  int hour = 0;                      // 0..23, UTC
  int dow = 1;                       // 0..6, 0 = Sunday
  int dom = 1;                       // 1..28
};

struct SimServer {
  // The server record's keys that do not depend on the clock: every key but
  // "status", "power_status", "server_state" and "internal_ip", each with
  // the JSON kind clients decode it with.
  nlohmann::json record = nlohmann::json::object();

  // The current install (creation, reinstall, operating system or
  // application change, restore): when it began and the pace it runs at.
  int64_t install_started_ms = 0;
  int64_t pace_ms = 0;
  // Whether the server runs once installed; halt clears it, start and
  // reboot set it, every install sets it again.
  bool power_on = true;

  std::string private_ip;            // set when private networking was switched on at creation
  std::vector<Attachment> networks;  // in the order they were attached
  nlohmann::json ipv4 = nlohmann::json::array();    // IPv4 records, the main address first
  nlohmann::json ipv6 = nlohmann::json::array();    // IPv6 records (empty without IPv6)
  std::map<std::string, std::string> reverse_ipv6;  // canonical IPv6 address -> name

  std::string userdata;  // base64, as it was sent
  std::string hostname;
  BackupSchedule backup_schedule;
  std::string iso_id;  // the attached ISO image, empty when none

  // A text field of the record ("" when absent or not text).
  std::string Text(const char* key) const;
};

nlohmann::json ServerToJson(const SimServer& server);
// Refuses entries that lack the record or carry fields of the wrong kind.
tfsdk::Result<SimServer> ServerFromJson(const nlohmann::json& json);

}  // namespace nimbosim
