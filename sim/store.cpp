/*
 * Holds the simulator's state in memory and, once a state file is set, writes it out as one JSON
 * document. StateToJson and StateFromJson define that document and must agree on its keys. Loading
 * builds a separate State and replaces the current one only after every section has been accepted.
 * The Store methods here change state under the mutex and then call SaveLocked, which relies on
 * its caller holding that lock.
 */
#include "sim/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "tfsdk/log.h"

namespace nimbosim {
namespace {

// Written into every state file and required on loading. No other number is converted, so raising
// it makes all existing files unreadable; do that only when their layout would be misread.
constexpr int kStateFormat = 1;

nlohmann::json RecordsToJson(const Records& records) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, record] : records) out[id] = record;
  return out;
}

tfsdk::Result<Records> RecordsFromJson(const nlohmann::json& json, const char* name) {
  Records records;
  // Callers pass null for a section the file lacks, so a file without it loads with no records
  // instead of being refused.
  if (json.is_null()) return records;
  if (!json.is_object()) return tfsdk::Error::New(std::string(name) + " must be an object");
  for (const auto& [id, record] : json.items()) {
    if (!record.is_object()) {
      return tfsdk::Error::New(std::string(name) + " entry " + id + " must be an object");
    }
    records[id] = record;
  }
  return records;
}

nlohmann::json ServersToJson(const std::map<std::string, SimServer>& servers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, server] : servers) out[id] = ServerToJson(server);
  return out;
}

tfsdk::Result<std::map<std::string, SimServer>> ServersFromJson(const nlohmann::json& json) {
  std::map<std::string, SimServer> servers;
  if (json.is_null()) return servers;
  if (!json.is_object()) return tfsdk::Error::New("servers must be an object");
  for (const auto& [id, entry] : json.items()) {
    auto server = ServerFromJson(entry);
    // The ID is put in front so that a hand-edited file can be corrected, as in: servers entry 7:
    // ipv4 and ipv6 must be arrays.
    if (!server) return tfsdk::Error::New("servers entry " + id + ": " + server.error().message());
    servers[id] = std::move(*server);
  }
  return servers;
}

}  // namespace

nlohmann::json StateToJson(const State& state) {
  return {
      {"format", kStateFormat},
      {"next_id", state.next_id},
      {"backups", RecordsToJson(state.backups)},
      {"servers", ServersToJson(state.servers)},
      {"networks", RecordsToJson(state.networks)},
      {"volumes", RecordsToJson(state.volumes)},
      {"reserved_ips", RecordsToJson(state.reserved_ips)},
      {"firewall_groups", FirewallGroupsToJson(state.firewall_groups)},
      {"baremetal", BareMetalsToJson(state.baremetal)},
      {"dns_zones", DnsZonesToJson(state.dns_zones)},
      {"snapshots", ImagesToJson(state.snapshots)},
      {"isos", ImagesToJson(state.isos)},
      {"ssh_keys", RecordsToJson(state.ssh_keys)},
      {"startup_scripts", RecordsToJson(state.startup_scripts)},
      {"users", RecordsToJson(state.users)},
  };
}

tfsdk::Result<State> StateFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return tfsdk::Error::New("state must be a JSON object");
  // A missing "format" counts as 0 and is therefore refused too.
  if (json.value("format", 0) != kStateFormat) {
    return tfsdk::Error::New("unsupported state format (want " + std::to_string(kStateFormat) +
                             ")");
  }
  State state;
  const auto next_id = json.find("next_id");
  if (next_id != json.end()) {
    // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.5 both fail here. Without
    // the key, next_id keeps the value a new State has.
    if (!next_id->is_number_unsigned()) return tfsdk::Error::New("next_id must be a number");
    state.next_id = next_id->get<uint64_t>();
  }
  auto backups = RecordsFromJson(json.value("backups", nlohmann::json()), "backups");
  if (!backups) return backups.error();
  state.backups = std::move(*backups);
  auto servers = ServersFromJson(json.value("servers", nlohmann::json()));
  if (!servers) return servers.error();
  state.servers = std::move(*servers);
  auto networks = RecordsFromJson(json.value("networks", nlohmann::json()), "networks");
  if (!networks) return networks.error();
  state.networks = std::move(*networks);
  // These sections are plain records and differ only in name and target. Each pointer leads into
  // the local state, so the assignment at the end of the loop body fills the matching field.
  for (auto [records, name] : {std::pair{&state.volumes, "volumes"},
                               std::pair{&state.reserved_ips, "reserved_ips"},
                               std::pair{&state.ssh_keys, "ssh_keys"},
                               std::pair{&state.startup_scripts, "startup_scripts"},
                               std::pair{&state.users, "users"}}) {
    auto loaded = RecordsFromJson(json.value(name, nlohmann::json()), name);
    if (!loaded) return loaded.error();
    *records = std::move(*loaded);
  }
  auto groups = FirewallGroupsFromJson(json.value("firewall_groups", nlohmann::json()));
  if (!groups) return groups.error();
  state.firewall_groups = std::move(*groups);
  auto baremetal = BareMetalsFromJson(json.value("baremetal", nlohmann::json()));
  if (!baremetal) return baremetal.error();
  state.baremetal = std::move(*baremetal);
  auto dns_zones = DnsZonesFromJson(json.value("dns_zones", nlohmann::json()));
  if (!dns_zones) return dns_zones.error();
  state.dns_zones = std::move(*dns_zones);
  // Here the target is a pointer to member: state.*images means state.snapshots on the first pass
  // and state.isos on the second.
  for (auto [name, images] : {std::pair{"snapshots", &State::snapshots}, {"isos", &State::isos}}) {
    auto loaded = ImagesFromJson(json.value(name, nlohmann::json()), name);
    if (!loaded) return loaded.error();
    state.*images = std::move(*loaded);
  }
  return state;
}

// seed_ takes its copy before the parameter is moved into state_. Members are initialised in the
// order they are declared, so seed_ has to be declared first, or it would copy a moved-from State.
Store::Store(State seed) : seed_(seed), state_(std::move(seed)) {}

// A path that does not exist yet is no error: the current state stays and is written there. When
// an existing file cannot be read or parsed, the early returns leave state_ and state_file_ as
// they were, so the faulty file is not overwritten.
tfsdk::Error Store::UseStateFile(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mu_);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path);
    if (!in) return tfsdk::Error::New("cannot read state file " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
      return tfsdk::Error::New("state file " + path.string() + " is not valid JSON");
    }
    auto loaded = StateFromJson(json);
    if (!loaded)
      return tfsdk::Error::New("state file " + path.string() + ": " + loaded.error().message());
    state_ = std::move(*loaded);
  }
  // Must be set before the save, since SaveLocked does nothing without a path. A failed write is
  // only logged, so the caller still gets success.
  state_file_ = path;
  SaveLocked();
  return {};
}

// Goes back to the seed given to the constructor, not to what UseStateFile loaded, and overwrites
// the state file with it.
void Store::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = seed_;
  SaveLocked();
}

// The caller must hold mu_; locking it again here would deadlock, as std::mutex is not recursive.
// A failure is logged and not returned: memory keeps the new state while the file keeps the last
// one saved.
void Store::SaveLocked() const {
  if (!state_file_) return;
  // Write a sibling file and rename it over the old one, so a crash mid-write
  // never leaves a half-written state behind. Later state may hold passwords:
  // the file is for its owner only.
  std::filesystem::path tmp = *state_file_;
  // The suffix keeps the temporary file in the same directory, so the rename stays within one file
  // system: state.json is written as state.json.tmp first.
  tmp += ".tmp";
  // By default dump throws on text that is not valid UTF-8; the replace handler writes U+FFFD for
  // the bad bytes, so one such string cannot stop the save.
  const std::string text =
      StateToJson(state_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The mode passed to open counts only when the file is created. A temporary file left by an
  // interrupted save keeps its old mode, which is why fchmod follows.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    tfsdk::Log("[WARN] nimbo-sim: cannot write state file " + tmp.string());
    return;
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  bool ok = true;
  // write may take fewer bytes than asked. If it takes 4096 of 10000, done becomes 4096 and the
  // next call sends the remaining 5904.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // close can report a write error that came late, so it counts as a failure too. Returning before
  // the rename leaves the previous state file in place.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    tfsdk::Log("[WARN] nimbo-sim: cannot write state file " + tmp.string());
    return;
  }
  std::error_code ec;
  // On POSIX the rename replaces an existing target in one step, so a reader finds either the old
  // state or the new one. Passing ec turns a failure into a log line instead of an exception.
  std::filesystem::rename(tmp, *state_file_, ec);
  if (ec) tfsdk::Log("[WARN] nimbo-sim: cannot replace state file: " + ec.message());
}

}  // namespace nimbosim
