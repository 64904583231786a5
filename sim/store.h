// The mutable state of the simulated account, behind one mutex, with an
// optional state file so a demo survives restarts.
//
// Records are kept as JSON objects holding exactly the keys and JSON kinds
// that the service puts on the wire, so handlers reply with them as they are.
// New areas (servers, keys, ...) add a collection to State and to its JSON
// mapping in store.cpp.
//
// Thread safety: every method may be called from any thread; Read and Update
// run their function under the store's mutex, so that function must not call
// back into the store.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "sim/firewall_model.h"
#include "sim/bare_metal_model.h"
#include "sim/dns_model.h"
#include "sim/images.h"
#include "sim/server_model.h"
#include "tfsdk/result.h"

namespace nimbosim {

// ID -> record, in ID order (a deterministic order for keyed-list replies).
using Records = std::map<std::string, nlohmann::json>;

struct State {
  Records backups;                           // each record carries the "SUBID" of its server
  std::map<std::string, SimServer> servers;  // by "SUBID"
  Records networks;                          // private networks, by "NETWORKID"
  Records volumes;                           // block storage, by "SUBID"
  Records reserved_ips;                      // reserved IPs, by "SUBID"
  std::map<std::string, SimFirewallGroup> firewall_groups;  // by "FIREWALLGROUPID"
  std::map<std::string, SimBareMetal> baremetal;  // bare-metal servers, by "SUBID"
  std::vector<SimDnsZone> dns_zones;         // DNS zones, in creation order
  Images snapshots;                          // by "SNAPSHOTID"
  Images isos;                               // private ISO images, by "ISOID"
  Records ssh_keys;                          // by "SSHKEYID"
  Records startup_scripts;                   // by "SCRIPTID"
  Records users;                             // by "USERID", with "password" and "api_key"
  // Source of new numeric IDs for objects created through the API.
  uint64_t next_id = 1000001;

  // A fresh ID, as decimal text.
  std::string NewId() { return std::to_string(next_id++); }
};

nlohmann::json StateToJson(const State& state);
tfsdk::Result<State> StateFromJson(const nlohmann::json& json);

class Store {
 public:
  explicit Store(State seed);

  // Uses `path` as the state file: loads it when it exists (an unreadable or
  // malformed file is an error and is left untouched), otherwise writes the
  // current state there. Later changes are saved to it.
  tfsdk::Error UseStateFile(const std::filesystem::path& path);

  template <typename F>
  auto Read(F&& f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return f(static_cast<const State&>(state_));
  }

  // Runs `f` on the state and then saves it to the state file (if any).
  template <typename F>
  auto Update(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    if constexpr (std::is_void_v<decltype(f(state_))>) {
      f(state_);
      SaveLocked();
    } else {
      auto result = f(state_);
      SaveLocked();
      return result;
    }
  }

  // Back to the seed state.
  void Reset();

 private:
  void SaveLocked() const;

  mutable std::mutex mu_;
  const State seed_;
  State state_;
  std::optional<std::filesystem::path> state_file_;
};

}  // namespace nimbosim
