// Peak memory of decoding one large reply: a keyed listing of server records
// of about the given size, decoded as the client decodes it (member by member
// while parsing), or, with --tree, parsed into one whole tree first (the way
// small replies are decoded). Prints the body size, the growth of the peak
// resident set while decoding, and their ratio.
//
//   nimbo-bench-reply-memory [--mib 200] [--tree]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "nimbokit/json_decode.h"
#include "nimbokit/server.h"

namespace {

// VmHWM of this process, in bytes.
long PeakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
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

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 200;
  bool tree = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tree") == 0) {
      tree = true;
    } else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: nimbo-bench-reply-memory [--mib N] [--tree]\n");
      return 2;
    }
  }
  const std::string body = Listing(mib << 20);
  ResetPeak();
  const long before = PeakBytes();
  nimbokit::json::Keyed<nimbokit::Server> servers;
  tfsdk::Error err;
  if (tree) {
    auto parsed = nimbokit::json::Parse(body);
    err = parsed ? nimbokit::json::Decode(*parsed, servers) : parsed.error();
  } else {
    err = nimbokit::json::DecodeText(body, servers);
  }
  const long growth = PeakBytes() - before;
  if (err) {
    std::fprintf(stderr, "decoding failed: %s\n", err.message().c_str());
    return 1;
  }
  std::printf("%s: body %.1f MiB, %zu records, peak growth %.1f MiB, %.2fx the body\n",
              tree ? "whole tree" : "streamed", body.size() / 1048576.0, servers.entries.size(),
              growth / 1048576.0, static_cast<double>(growth) / static_cast<double>(body.size()));
  return 0;
}
