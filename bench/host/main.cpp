// nimbo-bench-host: plays the host's part for the benchmarks in bench/run.
//
//   nimbo-bench-host startup --workdir DIR --runs N --plugin NAME=PATH...
//     Starts every plug-in N times, interleaved, with the host's environment
//     and a fresh client certificate each time; measures the time until the
//     handshake line is read, then kills the plug-in. Prints
//     {"NAME": [milliseconds...], ...}.
//
//   nimbo-bench-host configure --workdir DIR --plugin PATH [--set NAME=VALUE]...
//     Starts the plug-in, connects over mutual TLS as the host does, calls
//     GetSchema and Configure (the given attributes set, all others null),
//     then reads the plug-in's VmRSS and VmHWM and its threads (count and
//     names, after a short idle pause) while the connection is open, shuts it
//     down through the controller and closes the connection as the host does.
//     Prints one JSON object, with the plug-in's CPU time over its whole life
//     (and the system part of it), its page faults, and how long it took to
//     exit after Shutdown.
//
// Both modes accept --env NAME=VALUE for extra plug-in environment. Startup
// also takes --protocol 4: the environment of an old host (no protocol list,
// no client certificate), whose handshake line names netrpc.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/host/client_cert.h"
#include "bench/host/config_value.h"
#include "bench/host/plugin_process.h"
#include "proto/grpc_controller.grpc.pb.h"
#include "proto/tfplugin5.grpc.pb.h"

namespace bench {
namespace {

using std::chrono::milliseconds;

constexpr const char* kMagicCookie =
    "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
constexpr milliseconds kStartTimeout(60000);
constexpr milliseconds kCallTimeout(120000);
constexpr milliseconds kShutdownGrace(2000);
constexpr milliseconds kIdlePause(100);
constexpr int kMaxMessageBytes = 256 << 20;

struct Options {
  std::string mode;
  std::string workdir;
  int runs = 20;
  std::vector<std::pair<std::string, std::string>> plugins;  // name, path
  std::map<std::string, std::string> sets;
  std::vector<std::string> extra_env;
  int protocol = 5;
};

bool SplitPair(const std::string& arg, std::string& key, std::string& value) {
  auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  key = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i], arg = argv[i + 1], key, value;
    if (flag == "--workdir") {
      o.workdir = arg;
    } else if (flag == "--runs") {
      o.runs = std::stoi(arg);
    } else if (flag == "--plugin") {
      if (!SplitPair(arg, key, value)) key = "plugin", value = arg;
      o.plugins.emplace_back(key, value);
    } else if (flag == "--set" && SplitPair(arg, key, value)) {
      o.sets[key] = value;
    } else if (flag == "--protocol" && (arg == "4" || arg == "5")) {
      o.protocol = std::stoi(arg);
    } else if (flag == "--env" && SplitPair(arg, key, value)) {
      o.extra_env.push_back(arg);
    } else {
      return false;
    }
  }
  if (argc % 2 != 0) return false;
  return !o.workdir.empty() && !o.plugins.empty() && o.runs > 0;
}

// The host's environment for one launch. Only what a plug-in needs is
// inherited, so every peer starts from the same, small environment.
std::vector<std::string> PluginEnvironment(const Options& o, const ClientCertificate& cert) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "HOME=" + o.workdir,
      "TMPDIR=" + o.workdir,
      kMagicCookie,
      "PLUGIN_MIN_PORT=10000",
      "PLUGIN_MAX_PORT=25000",
  };
  if (o.protocol == 5) {
    env.push_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
    env.push_back("PLUGIN_CLIENT_CERT=" + cert.cert_pem);
  }
  env.insert(env.end(), o.extra_env.begin(), o.extra_env.end());
  return env;
}

std::string StderrPath(const Options& o, const std::string& name) {
  return o.workdir + "/" + name + ".stderr";
}

// Starts the plug-in `path` as the host does, with a fresh client
// certificate (left in `cert`); false, with the reason printed, when it does
// not reach its handshake line.
bool StartPlugin(const Options& o, const std::string& name, const std::string& path,
                 PluginProcess& plugin, std::optional<ClientCertificate>& cert) {
  cert = MakeClientCertificate();
  if (!cert) {
    std::cerr << "cannot make a client certificate\n";
    return false;
  }
  if (!plugin.Start(path, PluginEnvironment(o, *cert), StderrPath(o, name), kStartTimeout)) {
    std::cerr << name << ": " << plugin.error() << "\n";
    return false;
  }
  return true;
}

double Millis(std::chrono::nanoseconds d) {
  return static_cast<double>(d.count()) / 1e6;
}

int RunStartup(const Options& o) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, path] : o.plugins) out[name] = nlohmann::json::array();
  for (int run = 0; run < o.runs; ++run) {
    // Rotate the order so that no plug-in always runs first after a pause.
    for (size_t k = 0; k < o.plugins.size(); ++k) {
      const auto& [name, path] = o.plugins[(k + static_cast<size_t>(run)) % o.plugins.size()];
      std::optional<ClientCertificate> cert;
      PluginProcess plugin;
      if (!StartPlugin(o, name, path, plugin, cert)) return 1;
      out[name].push_back(Millis(plugin.elapsed()));
      plugin.Stop(milliseconds(0));
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}

std::map<std::string, long> ProcStatusKb(pid_t pid) {
  std::map<std::string, long> kb;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    if (key == "VmRSS" || key == "VmHWM" || key == "RssAnon" || key == "RssFile") {
      kb[key] = std::stol(line.substr(colon + 1));
    }
  }
  return kb;
}

// The names of the process's threads, sorted.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<grpc::Channel> Connect(const Handshake& hs, const ClientCertificate& cert,
                                       std::string& error) {
  auto server_pem = HandshakeCertificatePem(hs.certificate);
  if (!server_pem) {
    error = "the handshake carries no usable certificate";
    return nullptr;
  }
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = *server_pem;
  tls.pem_private_key = cert.key_pem;
  tls.pem_cert_chain = cert.cert_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  args.SetMaxSendMessageSize(kMaxMessageBytes);
  // The connection belongs to this channel alone, so it closes when the
  // channel goes, as the host's does after Shutdown (a shared subchannel
  // would keep it open and make the plug-in wait out its grace period).
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::string target = (hs.network == "unix" ? "unix:" : "ipv4:") + hs.address;
  auto channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), args);
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + kCallTimeout)) {
    error = "cannot connect to " + target;
    return nullptr;
  }
  return channel;
}

void SetDeadline(grpc::ClientContext& ctx) {
  ctx.set_deadline(std::chrono::system_clock::now() + kCallTimeout);
}

// The first error diagnostic's summary, or "ok".
template <typename Response>
std::string Outcome(const Response& response) {
  for (const auto& d : response.diagnostics()) {
    if (d.severity() == tfplugin5::Diagnostic::ERROR) return "error: " + d.summary();
  }
  return "ok";
}

// Connects, calls GetSchema and Configure, takes the measurements of a
// configured plug-in and shuts it down through the controller. Every call
// and the channel end with this function, so the connection is closed when
// it returns, as the host closes its own right after Shutdown.
bool Converse(const Options& o, const std::string& name, const PluginProcess& plugin,
              const ClientCertificate& cert, nlohmann::json& out) {
  std::string error;
  auto channel = Connect(plugin.handshake(), cert, error);
  if (!channel) {
    std::cerr << name << ": " << error << "\n";
    return false;
  }
  auto provider = tfplugin5::Provider::NewStub(channel);

  tfplugin5::GetProviderSchema::Request schema_request;
  tfplugin5::GetProviderSchema::Response schema;
  grpc::ClientContext schema_ctx;
  SetDeadline(schema_ctx);
  auto started = std::chrono::steady_clock::now();
  grpc::Status status = provider->GetSchema(&schema_ctx, schema_request, &schema);
  if (!status.ok()) {
    std::cerr << name << ": GetSchema: " << status.error_message() << "\n";
    return false;
  }
  out["schema_ms"] = Millis(std::chrono::steady_clock::now() - started);
  out["schema_bytes"] = schema.ByteSizeLong();

  std::string config = ConfigMsgpack(schema.provider().block(), o.sets, error);
  if (!error.empty()) {
    std::cerr << name << ": " << error << "\n";
    return false;
  }
  tfplugin5::Configure::Request configure_request;
  configure_request.set_terraform_version("1.11.0");
  configure_request.mutable_config()->set_msgpack(config);
  tfplugin5::Configure::Response configured;
  grpc::ClientContext configure_ctx;
  SetDeadline(configure_ctx);
  started = std::chrono::steady_clock::now();
  status = provider->Configure(&configure_ctx, configure_request, &configured);
  if (!status.ok()) {
    std::cerr << name << ": Configure: " << status.error_message() << "\n";
    return false;
  }
  out["configure_ms"] = Millis(std::chrono::steady_clock::now() - started);
  out["configure"] = Outcome(configured);

  auto memory = ProcStatusKb(plugin.pid());
  out["vm_rss_kb"] = memory["VmRSS"];
  out["vm_hwm_kb"] = memory["VmHWM"];
  out["rss_anon_kb"] = memory["RssAnon"];
  out["rss_file_kb"] = memory["RssFile"];
  std::this_thread::sleep_for(kIdlePause);
  auto threads = ThreadNames(plugin.pid());
  out["threads"] = threads.size();
  out["thread_names"] = threads;

  auto controller = plugin::GRPCController::NewStub(channel);
  plugin::Empty empty_request, empty_response;
  grpc::ClientContext shutdown_ctx;
  shutdown_ctx.set_deadline(std::chrono::system_clock::now() + kShutdownGrace);
  controller->Shutdown(&shutdown_ctx, empty_request, &empty_response);
  return true;
}

int RunConfigure(const Options& o) {
  const auto& [name, path] = o.plugins.front();
  std::optional<ClientCertificate> cert;
  PluginProcess plugin;
  if (!StartPlugin(o, name, path, plugin, cert)) return 1;
  nlohmann::json out;
  out["startup_ms"] = Millis(plugin.elapsed());
  if (!Converse(o, name, plugin, *cert, out)) return 1;
  // A plug-in that does not exit within the grace period is killed.
  plugin.Stop(kShutdownGrace);
  out["exit_ms"] = Millis(plugin.exit_wait());
  out["exited"] = plugin.exited_on_its_own();
  out["cpu_ms"] = static_cast<double>(plugin.cpu().count()) / 1e3;
  out["system_cpu_ms"] = static_cast<double>(plugin.system_cpu().count()) / 1e3;
  out["page_faults"] = plugin.page_faults();

  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, options) ||
      (options.mode != "startup" && options.mode != "configure")) {
    std::cerr << "usage: nimbo-bench-host startup|configure --workdir DIR [--runs N]\n"
                 "       --plugin [NAME=]PATH... [--set NAME=VALUE]... [--env NAME=VALUE]...\n";
    return 2;
  }
  return options.mode == "startup" ? bench::RunStartup(options) : bench::RunConfigure(options);
}
