// Peak memory of taking in one large reply: a keyed listing of server
// records of about the given size.
//
//   --client  (default) the whole client: Server.List against a loopback
//             server in a child process, body buffer and transport included;
//   --values  the decoding Server.List uses, from a body already in memory;
//   --keyed   the same into a json::Keyed listing (records with their keys);
//   --tree    parsed into one whole tree first, as small replies are.
// Prints the body size, the growth of the peak resident set while taking the
// reply in (the body itself included in --client mode, excluded otherwise),
// the resident growth kept at the end, and both as multiples of the body.
//
//   nimbo-bench-reply-memory [--mib 200] [--client|--values|--keyed|--tree]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "nimbokit/json_decode.h"
#include "nimbokit/nimbokit.h"
#include "nimbokit/server.h"

namespace {

// A figure of this process's /proc/self/status ("VmHWM:", "VmRSS:"), in bytes.
long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field)) * 1024;
  }
  return 0;
}

long PeakBytes() {
  return StatusBytes("VmHWM:");
}

// Lowers the peak mark to the current resident set.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string Listing(size_t bytes) {
  std::string body = "{";
  for (size_t i = 0; body.size() < bytes; ++i) {
    const std::string id = std::to_string(1000000 + i);
    if (i) body += ",";
    body += "\"" + id + "\":{\"SUBID\":\"" + id +
            "\",\"os\":\"Debian 12 x64\",\"ram\":\"1024 MB\",\"disk\":\"Virtual 25 GB\","
            "\"main_ip\":\"198.19.80.7\",\"vcpu_count\":\"1\",\"location\":\"Frankfurt\","
            "\"DCID\":\"9\",\"default_password\":\"x\",\"date_created\":\"2026-12-21 02:36:35\","
            "\"pending_charges\":\"0.00\",\"status\":\"active\",\"cost_per_month\":\"5.00\","
            "\"current_bandwidth_gb\":0,\"allowed_bandwidth_gb\":\"1024\","
            "\"netmask_v4\":\"255.255.254.0\",\"gateway_v4\":\"198.19.80.1\","
            "\"power_status\":\"running\",\"server_state\":\"ok\",\"VPSPLANID\":\"201\","
            "\"v6_networks\":[],\"label\":\"web\",\"internal_ip\":\"\",\"kvm_url\":\"k\","
            "\"auto_backups\":\"no\",\"tag\":\"\",\"OSID\":\"230\",\"APPID\":\"0\","
            "\"FIREWALLGROUPID\":\"0\"}";
  }
  return body + "}";
}

// Serves `body` as the reply to one request on a loopback port, from a
// child process; returns the port (0 on failure) and the child's pid.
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
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string reply = head + body;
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

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 200;
  std::string mode = "--client";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--client" || arg == "--values" || arg == "--keyed" || arg == "--tree") {
      mode = arg;
    } else if (arg == "--mib" && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(
          stderr, "usage: nimbo-bench-reply-memory [--mib N] [--client|--values|--keyed|--tree]\n");
      return 2;
    }
  }
  std::string body = Listing(mib << 20);
  const double size = static_cast<double>(body.size());
  size_t records = 0;
  tfsdk::Error err;
  long before = 0;
  long growth = 0;
  long kept = 0;
  if (mode == "--client") {
    pid_t child = -1;
    const int port = ServeOnce(body, child);
    if (port == 0) {
      std::fprintf(stderr, "cannot serve the listing on loopback\n");
      return 1;
    }
    std::string().swap(body);  // the child holds the only copy now
    auto client = nimbokit::NewClient(nullptr, "KEY");
    if (auto set = client->SetBaseURL("http://127.0.0.1:" + std::to_string(port) + "/")) {
      std::fprintf(stderr, "%s\n", set.message().c_str());
      return 1;
    }
    client->SetRateLimit(std::chrono::milliseconds(0));
    ResetPeak();
    before = PeakBytes();
    auto servers = client->Server->List(nimbokit::Context::Background());
    growth = PeakBytes() - before;
    kept = StatusBytes("VmRSS:") - before;
    err = servers ? tfsdk::Error() : servers.error();
    records = servers ? servers->size() : 0;
    waitpid(child, nullptr, 0);
  } else {
    ResetPeak();
    before = PeakBytes();
    if (mode == "--values") {
      std::vector<nimbokit::Server> servers;
      err = nimbokit::json::DecodeKeyedValuesText(body, servers);
      records = servers.size();
      growth = PeakBytes() - before;
      kept = StatusBytes("VmRSS:") - before;
    } else {
      nimbokit::json::Keyed<nimbokit::Server> servers;
      if (mode == "--tree") {
        auto parsed = nimbokit::json::Parse(body);
        err = parsed ? nimbokit::json::Decode(*parsed, servers) : parsed.error();
      } else {
        err = nimbokit::json::DecodeText(body, servers);
      }
      records = servers.entries.size();
      growth = PeakBytes() - before;
      kept = StatusBytes("VmRSS:") - before;
    }
  }
  if (err) {
    std::fprintf(stderr, "decoding failed: %s\n", err.message().c_str());
    return 1;
  }
  std::printf(
      "%s: body %.1f MiB, %zu records, peak growth %.1f MiB, %.2fx the body "
      "(kept at the end: %.2fx)\n",
      mode.c_str() + 2, size / 1048576.0, records, growth / 1048576.0,
      static_cast<double>(growth) / size, static_cast<double>(kept) / size);
  return 0;
}
