// One simulated bare-metal server: the record as the service sends it, plus
// what the simulator keeps to answer the other bare-metal paths (install
// clock, power, addresses, user data), and its install life cycle.
//
// A bare-metal install is slower than an instance's: one that starts at
// time T with pace P reports status "pending" for [T, T + 5P) and "active"
// from then on (with P = 0 at once). The pace is taken when the install
// starts, and the status follows from timestamps at the time of a read, so
// no background thread is needed and a restart from the state file carries
// on where it stopped.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "tfsdk/result.h"

namespace nimbosim {

// How many pace steps a bare-metal install takes.
inline constexpr int64_t kBareMetalInstallSteps = 5;

struct SimBareMetal {
  // The record's keys but "status", each with the JSON kind the service
  // uses ("cpu_count" and "METALPLANID" numbers, "DCID" text).
  nlohmann::json record = nlohmann::json::object();

  int64_t created_ms = 0;  // the bandwidth history starts on this day
  int64_t install_started_ms = 0;
  int64_t pace_ms = 0;
  bool power_on = true;  // halt clears it; reboot and every install set it

  nlohmann::json ipv4 = nlohmann::json::array();  // the main address
  nlohmann::json ipv6 = nlohmann::json::array();  // empty without IPv6
  std::string userdata;                           // base64, as it was sent
  std::string hostname;

  // A text field of the record ("" when absent or not text).
  std::string Text(const char* key) const;
};

// "pending" while the install runs, else "active".
bool BareMetalInstalled(const SimBareMetal& server, int64_t now_ms);
// Starts an install (creation, reinstall, OS or application change).
void BeginBareMetalInstall(SimBareMetal& server, int64_t now_ms, int64_t pace_ms);
// The record as "/v1/baremetal/list" sends it at `now_ms`.
nlohmann::json BareMetalWireRecord(const SimBareMetal& server, int64_t now_ms);
// Gives the server an IPv6 network (the n-th) unless it has one: the
// record's "v6_networks" and the IPv6 address list.
void EnableBareMetalIpv6(SimBareMetal& server, uint64_t n);

nlohmann::json BareMetalToJson(const SimBareMetal& server);
// Refuses entries that lack the record or carry fields of the wrong kind.
tfsdk::Result<SimBareMetal> BareMetalFromJson(const nlohmann::json& json);

// Every bare-metal server by "SUBID", as the state file holds them.
nlohmann::json BareMetalsToJson(const std::map<std::string, SimBareMetal>& servers);
tfsdk::Result<std::map<std::string, SimBareMetal>> BareMetalsFromJson(const nlohmann::json& json);

}  // namespace nimbosim
