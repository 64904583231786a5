// Listing decoding: the time to decode a large listing into records, and the
// peak memory of one lookup that fetches it. bench/run drives it beside the
// Go peer (bench/godecode), which decodes the same files.
//
//   nimbo-bench-decode write DIR [--server-mib 32] [--ssh-key-mib 10]
//       writes DIR/servers.json and DIR/ssh_keys.json (keyed listings)
//   nimbo-bench-decode write-servers FILE COUNT
//       writes a keyed listing of COUNT servers (labels web-0, web-1, ...)
//   nimbo-bench-decode time [--runs 5] servers=FILE ssh_keys=FILE
//       decodes each file as the listing operations do, --runs times; one
//       JSON line per file: {"file", "bytes", "records", "ms": [...]}
//   nimbo-bench-decode lookup servers=FILE | ssh_keys=FILE
//       one listing call of the client as a lookup data source makes it
//       (Server.ListKept or SSHKey.ListKept, keeping the one record a filter
//       on its label or name selects) against a loopback server in a child
//       process; prints {"bytes", "records", "peak_bytes", "cpu_ms"}: the
//       growth of the peak resident set while the reply is fetched and
//       decoded, the body buffer included
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nimbokit/json_decode.h"
#include "nimbokit/nimbokit.h"
#include "nimbokit/server.h"
#include "nimbokit/ssh_key.h"

namespace {

long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field)) * 1024;
  }
  return 0;
}

// Lowers the peak mark to the current resident set.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double CPUms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Appends each part to `out` (no temporaries of operator+).
template <typename... Parts>
void Append(std::string& out, const Parts&... parts) {
  (out.append(parts), ...);
}

// Server records as the service lists them; every value varies a little
// from record to record, and every fourth server has an IPv6 network.
std::string ServerListing(size_t bytes, size_t count = SIZE_MAX) {
  std::string body = "{";
  for (size_t i = 0; body.size() < bytes && i < count; ++i) {
    const std::string id = std::to_string(20000000 + i * 7);
    const std::string n = std::to_string(i % 250 + 2);
    if (i) body += ",";
    Append(body, "\"", id, "\":{\"SUBID\":\"", id, "\",\"os\":\"Debian 12 x64\",\"ram\":\"",
           std::to_string(1024 << (i % 4)),
           " MB\",\"disk\":\"Virtual 25 GB\",\"main_ip\":\"198.19.", std::to_string(i % 200), ".",
           n, "\",\"vcpu_count\":\"", std::to_string(1 + i % 8),
           "\",\"location\":\"Frankfurt\",\"DCID\":\"9\",\"default_password\":\"p", id,
           "x!Q\",\"date_created\":\"2026-12-21 02:36:35\",\"pending_charges\":\"0.0",
           std::to_string(i % 10), "\",\"status\":\"active\",\"cost_per_month\":\"5.00\",",
           "\"current_bandwidth_gb\":", std::to_string(i % 97), ".", std::to_string(i % 10),
           ",\"allowed_bandwidth_gb\":\"1024\",\"netmask_v4\":\"255.255.254.0\",",
           "\"gateway_v4\":\"198.19.80.1\",\"power_status\":\"running\",\"server_state\":\"ok\",",
           "\"VPSPLANID\":\"201\",\"v6_networks\":");
    if (i % 4 == 0) {
      Append(body, "[{\"v6_network\":\"2001:db8:", n, "::\",\"v6_main_ip\":\"2001:db8:", n,
             "::1\",\"v6_network_size\":\"64\"}]");
    } else {
      body += "[]";
    }
    Append(body, ",\"label\":\"web-", std::to_string(i),
           "\",\"internal_ip\":\"\",\"kvm_url\":", "\"https://my.example.invalid/subs/novnc_", id,
           "\",\"auto_backups\":\"no\",\"tag\":\"tier-", std::to_string(i % 3),
           "\",\"OSID\":\"230\",\"APPID\":\"0\",\"FIREWALLGROUPID\":\"0\"}");
  }
  return body + "}";
}

std::string SSHKeyListing(size_t bytes) {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string body = "{";
  uint64_t seed = 88172645463325252ull;
  for (size_t i = 0; body.size() < bytes; ++i) {
    const std::string id = "5b" + std::to_string(10000000 + i) + "a0c";
    std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI";
    for (int k = 0; k < 43; ++k) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      key += kBase64[seed % 64];
    }
    Append(key, " user", std::to_string(i), "@host");
    if (i) body += ",";
    Append(body, "\"", id, "\":{\"SSHKEYID\":\"", id,
           "\",\"date_created\":\"2026-11-02 10:21:07\",\"name\":\"deploy-key-", std::to_string(i),
           "\",\"ssh_key\":\"", key, "\"}");
  }
  return body + "}";
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = std::move(text).str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Decodes `body` as the listing operation of `kind` does, timed; the
// records are freed after the clock stops (the Go peer frees nothing while
// it is timed either).
tfsdk::Result<size_t> DecodeOnce(const std::string& kind, std::string_view body, double& ms) {
  auto timed = [&](auto& out) -> tfsdk::Result<size_t> {
    const auto start = std::chrono::steady_clock::now();
    tfsdk::Error err = nimbokit::json::DecodeKeyedValuesText(body, out);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (err) return err;
    return out.size();
  };
  if (kind == "servers") {
    std::vector<nimbokit::Server> out;
    return timed(out);
  }
  std::vector<nimbokit::SSHKey> out;
  return timed(out);
}

// Serves `body` as the reply to one request on a loopback port, from a
// child process; returns the port (0 on failure).
int ServeOnce(const std::string& body, pid_t& child) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len)) {
    return 0;
  }
  child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    const int conn = accept(listener, nullptr, nullptr);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) _exit(1);
      request.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    Append(reply, std::to_string(body.size()), "\r\nConnection: close\r\n\r\n", body);
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = write(conn, reply.data() + sent, reply.size() - sent);
      if (n <= 0) _exit(1);
      sent += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(listener);
  return ntohs(addr.sin_port);
}

int Usage() {
  std::fprintf(stderr,
               "usage: nimbo-bench-decode write DIR [--server-mib N] [--ssh-key-mib N]\n"
               "       nimbo-bench-decode write-servers FILE COUNT\n"
               "       nimbo-bench-decode time [--runs N] KIND=FILE...\n"
               "       nimbo-bench-decode lookup KIND=FILE   (KIND: servers, ssh_keys)\n");
  return 2;
}

bool SplitKind(const std::string& arg, std::string& kind, std::string& file) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  kind = arg.substr(0, eq);
  file = arg.substr(eq + 1);
  return kind == "servers" || kind == "ssh_keys";
}

int Write(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string dir = argv[2];
  size_t server_mib = 32, key_mib = 10;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--server-mib")
      server_mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (flag == "--ssh-key-mib")
      key_mib = std::strtoul(argv[i + 1], nullptr, 10);
    else
      return Usage();
  }
  if (!WriteFile(dir + "/servers.json", ServerListing(server_mib << 20)) ||
      !WriteFile(dir + "/ssh_keys.json", SSHKeyListing(key_mib << 20))) {
    std::fprintf(stderr, "cannot write the listings into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

int WriteServers(int argc, char** argv) {
  if (argc != 4) return Usage();
  const size_t count = std::strtoul(argv[3], nullptr, 10);
  if (!WriteFile(argv[2], ServerListing(SIZE_MAX, count))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

int Time(int argc, char** argv) {
  int runs = 5;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      continue;
    }
    std::string kind, file, body;
    if (!SplitKind(arg, kind, file)) return Usage();
    if (!ReadFile(file, body)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    std::string ms;
    size_t records = 0;
    for (int r = 0; r < runs; ++r) {
      double took = 0;
      tfsdk::Result<size_t> n = DecodeOnce(kind, body, took);
      if (!n) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), n.error().message().c_str());
        return 1;
      }
      records = *n;
      if (r) ms += ",";
      ms += std::to_string(took);
    }
    std::printf("{\"file\": \"%s\", \"bytes\": %zu, \"records\": %zu, \"ms\": [%s]}\n",
                kind.c_str(), body.size(), records, ms.c_str());
  }
  return 0;
}

int Lookup(int argc, char** argv) {
  std::string kind, file, body;
  if (argc != 3 || !SplitKind(argv[2], kind, file)) return Usage();
  if (!ReadFile(file, body)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  const size_t bytes = body.size();
  pid_t child = -1;
  const int port = ServeOnce(body, child);
  if (port == 0) {
    std::fprintf(stderr, "cannot serve the listing on loopback\n");
    return 1;
  }
  std::string().swap(body);  // the child holds the only copy now
  auto client = nimbokit::NewClient(nullptr, "KEY");
  if (auto err = client->SetBaseURL("http://127.0.0.1:" + std::to_string(port) + "/")) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  client->SetRateLimit(std::chrono::milliseconds(0));
  ResetPeak();
  const long before = StatusBytes("VmHWM:");
  const double cpu_before = CPUms();
  size_t records = 0;
  tfsdk::Error err;
  if (kind == "servers") {
    auto listed = client->Server->ListKept(
        nimbokit::Context::Background(),
        [](const nimbokit::Server& server) { return server.Label == "web-1"; });
    if (listed)
      records = listed->size();
    else
      err = listed.error();
  } else {
    auto listed = client->SSHKey->ListKept(
        nimbokit::Context::Background(),
        [](const nimbokit::SSHKey& key) { return key.Name == "deploy-key-1"; });
    if (listed)
      records = listed->size();
    else
      err = listed.error();
  }
  const long peak = StatusBytes("VmHWM:") - before;
  const double cpu = CPUms() - cpu_before;
  waitpid(child, nullptr, 0);
  if (err) {
    std::fprintf(stderr, "listing failed: %s\n", err.message().c_str());
    return 1;
  }
  std::printf("{\"bytes\": %zu, \"records\": %zu, \"peak_bytes\": %ld, \"cpu_ms\": %.1f}\n", bytes,
              records, peak, cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "write") return Write(argc, argv);
  if (command == "write-servers") return WriteServers(argc, argv);
  if (command == "time") return Time(argc, argv);
  if (command == "lookup") return Lookup(argc, argv);
  return Usage();
}
