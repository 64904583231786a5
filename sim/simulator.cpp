#include "sim/simulator.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <thread>

#include "sim/catalog.h"
#include "sim/connection.h"
#include "sim/control.h"
#include "sim/faults.h"
#include "sim/form.h"
#include "sim/request_log.h"
#include "sim/router.h"
#include "sim/routes.h"
#include "sim/store.h"
#include "tfsdk/log.h"

namespace nimbosim {
namespace {

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// Compares without an early exit, so response times say nothing about how
// much of a guessed key was right.
bool SameSecret(const std::string& given, const std::string& want) {
  unsigned char diff = given.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ want[i % want.size()]);
  }
  return diff == 0;
}

// Headers the HTTP library adds to every request on its own.
bool IsLibraryHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

ApiRequest ToApiRequest(const httplib::Request& req) {
  ApiRequest out;
  out.method = req.method;
  out.path = req.path;
  // Parse the raw target ourselves: the library merges form bodies into its
  // query parameters, and both must be told apart.
  if (size_t q = req.target.find('?'); q != std::string::npos) {
    out.query = ParseForm(std::string_view(req.target).substr(q + 1));
  }
  for (const auto& [name, value] : req.headers) {
    if (!IsLibraryHeader(name)) out.headers.emplace_back(name, value);
  }
  out.body = req.body;
  if (const std::string* type = out.Header("Content-Type"); type && IsFormContentType(*type)) {
    out.form = ParseForm(out.body);
  }
  return out;
}

// The HTTP library listens with a backlog of a handful of connections; a
// burst of parallel clients beyond it has its connection attempts dropped and
// retried a second later. A larger backlog keeps parallel runs quick.
class HttpServer : public httplib::Server {
 public:
  void RaiseBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

void Send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

struct Simulator::Impl {
  explicit Impl(SimulatorOptions o)
      : options(std::move(o)),
        store(SeedState()),
        settings(options.pace_ms, options.list_order, options.listing_delay_ms) {}

  Reply Dispatch(const Router& table, const ApiRequest& request) const {
    Router::Match match = table.Find(request.method, request.path);
    if (!match.path_known) return Reply::Text(404, "Not found");
    if (match.route == nullptr) return Reply::Text(405, "Method not allowed");
    if (match.route->access == Access::kApiKey) {
      const std::string* key = request.Header("Api-Key");
      if (key == nullptr || !SameSecret(*key, options.api_key)) {
        return Reply::Text(403, "Invalid API key");
      }
    }
    try {
      return match.route->handler(request);
    } catch (const std::exception& e) {
      tfsdk::Log(std::string("[ERROR] nimbo-sim: handler for ") + request.path +
                 " failed: " + e.what());
      return Reply::Text(500, "Internal error");
    }
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    ApiRequest request = ToApiRequest(req);
    if (request.path.rfind(kControlPrefix, 0) == 0) {
      Send(Dispatch(control_routes, request), res);
      return;
    }
    log.Record(request);
    if (std::optional<Fault> fault = faults.Take(request.method, request.path)) {
      if (fault->delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      if (fault->close) {
        if (ShutdownConnection({req.local_addr, req.local_port},
                               {req.remote_addr, req.remote_port})) {
          res.set_header("Connection", "close");
          return;  // the reply has nowhere to go
        }
        tfsdk::Log("[WARN] nimbo-sim: connection to close not found; replying 500 instead");
        Send(Reply::Text(500, "connection could not be closed"), res);
        return;
      }
      if (fault->status) {
        Send(Reply::Text(*fault->status, fault->body), res);
        return;
      }
    }
    Send(Dispatch(api_routes, request), res);
  }

  SimulatorOptions options;
  Store store;
  Settings settings;
  RequestLog log;
  Faults faults;
  Router api_routes;
  Router control_routes;
  HttpServer server;
  std::thread thread;
  std::atomic<bool> serving_ended{false};
  int port = 0;
};

tfsdk::Result<std::unique_ptr<Simulator>> Simulator::Start(SimulatorOptions options) {
  if (options.api_key.empty()) return tfsdk::Error::New("an API key is required");
  if (!IsLoopback(options.host)) {
    return tfsdk::Error::New("listen address " + options.host + " is not an IPv4 loopback address");
  }
  if (options.port < 0 || options.port > 65535) return tfsdk::Error::New("port out of range");
  // A client that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto impl = std::make_unique<Impl>(std::move(options));
  Impl& s = *impl;
  if (s.options.state_file) {
    if (tfsdk::Error err = s.store.UseStateFile(*s.options.state_file)) return err;
  }
  RegisterCatalogRoutes(s.api_routes, SeedCatalog(), s.store);
  const AreaDeps deps{SeedCatalog(), s.store, s.settings};
  RegisterServerRoutes(s.api_routes, deps);
  RegisterServerNetworkRoutes(s.api_routes, deps);
  RegisterServerBackupRoutes(s.api_routes, deps);
  RegisterNetworkRoutes(s.api_routes, deps);
  RegisterBlockStorageRoutes(s.api_routes, deps);
  RegisterReservedIPRoutes(s.api_routes, deps);
  RegisterFirewallRoutes(s.api_routes, deps);
  RegisterBareMetalRoutes(s.api_routes, deps);
  RegisterDnsRoutes(s.api_routes, deps);
  RegisterSnapshotRoutes(s.api_routes, deps);
  RegisterIsoRoutes(s.api_routes, deps);
  RegisterSSHKeyRoutes(s.api_routes, deps);
  RegisterStartupScriptRoutes(s.api_routes, deps);
  RegisterUserRoutes(s.api_routes, deps);
  RegisterControlRoutes(s.control_routes, ControlTargets{s.log, s.faults, s.store, s.settings});

  const size_t threads = s.options.threads == 0 ? 1 : s.options.threads;
  s.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.server.set_payload_max_length(16 << 20);
  // Replies go out as headers and body in two writes; without this, Nagle's
  // algorithm and delayed acknowledgements stall every keep-alive exchange.
  s.server.set_tcp_nodelay(true);
  // The library ends a keep-alive connection after its fifth request; web
  // front ends commonly allow a hundred or more, and so does this service.
  s.server.set_keep_alive_max_count(100);
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.Handle(req, res); };
  s.server.Get(".*", handler);
  // POST bodies are read here rather than by the HTTP library, which
  // refuses form bodies above 8 KiB (a large startup script is a form field).
  s.server.Post(".*", [&s](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& read) {
    httplib::Request whole = req;
    read([&whole](const char* data, size_t length) {
      whole.body.append(data, length);
      return true;
    });
    s.Handle(whole, res);
  });
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);

  if (s.options.port == 0) {
    s.port = s.server.bind_to_any_port(s.options.host);
  } else {
    s.port = s.server.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
  }
  if (s.port <= 0) {
    return tfsdk::Error::New("cannot listen on " + s.options.host + ":" +
                             std::to_string(s.options.port));
  }
  s.server.RaiseBacklog(SOMAXCONN);
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.serving_ended = true;
  });
  // Stop() only takes effect once the server runs; wait for that, so a
  // quick Stop() after Start() cannot leave the thread serving forever.
  while (!s.server.is_running() && !s.serving_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (s.serving_ended) {
    s.thread.join();
    return tfsdk::Error::New("the server stopped at once");
  }
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Simulator::~Simulator() {
  Stop();
}

int Simulator::port() const {
  return impl_->port;
}

std::string Simulator::base_url() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

void Simulator::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace nimbosim
