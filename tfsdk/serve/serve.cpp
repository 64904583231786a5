// Serving reads top to bottom in the order of the protocol: environment and
// cookie, version negotiation, listener, mutual TLS, services, handshake
// line, output capture, then serve until the host shuts us down.
#include "tfsdk/serve/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tfsdk/log.h"
#include "tfsdk/openssl_config.h"
#include "tfsdk/serve/connections.h"
#include "tfsdk/serve/cookie.h"
#include "tfsdk/serve/handshake.h"
#include "tfsdk/serve/hclog.h"
#include "tfsdk/serve/health.h"
#include "tfsdk/serve/listener.h"
#include "tfsdk/serve/negotiate.h"
#include "tfsdk/serve/platform/cpu_affinity.h"
#include "tfsdk/serve/platform/parent_watch.h"
#include "tfsdk/serve/platform/signals.h"
#include "tfsdk/serve/plugin_services.h"
#include "tfsdk/serve/provider_service.h"
#include "tfsdk/serve/rpc/server.h"
#include "tfsdk/serve/stdio.h"
#include "tfsdk/serve/tls_setup.h"
#include "tfsdk/serve/v4/serve_v4.h"

namespace tfsdk::serve {
namespace {

constexpr size_t kMaxMessageBytes = 256 * 1024 * 1024;
// Call threads kept for the next calls once theirs is done, so a busy
// command reuses its threads. The host runs up to 10 operations at once by
// default, next to its two open streams and Stop or GetSchema; a larger
// parallelism gets threads as it needs them, up to the server's cap (as many
// as the streams it allows one connection: a call must not wait behind
// calls that may run for minutes).
constexpr int kIdleCallThreads = 16;
// How long in-flight calls get to finish once the host asked us to stop, and
// the last-resort exit after that (the host kills us after 2 s anyway).
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
constexpr auto kExitDeadline = std::chrono::milliseconds(1500);

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace

int Serve(const ServeOpts& opts) {
  // The host is the process that started us; it is our parent while it lives.
  const int host_pid = platform::HostPid();

  // 1. Only the host may start us.
  if (!CookieValid(std::getenv(std::string(kMagicCookieKey).c_str()))) {
    Log(kNotAPluginMessage);
    return 1;
  }

  // Before any thread exists (the provider factory's, the server's), so that every
  // thread inherits the mask and an interrupt can never end the process.
  platform::BlockInterrupts();
  // Likewise, so that every thread shares the CPU.
  if (opts.OneCpu) platform::StayOnThisCpu();

  // 2. Protocol version.
  Negotiated negotiated = NegotiateVersion(Env("PLUGIN_PROTOCOL_VERSIONS"));
  for (const std::string& warning : negotiated.warnings) Log(warning);
  if (negotiated.version != 5 && negotiated.version != 4) {
    Log("[ERROR] plugin protocol " + std::to_string(negotiated.version) +
        " is not supported by this build");
    return 1;
  }

  // The standard log keeps the real standard error, whatever happens to fd 2 later.
  int real_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (real_stderr >= 0) SetLogFd(real_stderr);

  // 3. Listener.
  auto range = ParsePortRange(std::getenv("PLUGIN_MIN_PORT"), std::getenv("PLUGIN_MAX_PORT"));
  if (!range) {
    Hclog("error", "plugin init error", {{"error", range.error().message()}});
    return 0;
  }
  auto listener = ListenInRange(*range);
  if (!listener) {
    Hclog("error", "plugin init error", {{"error", listener.error().message()}});
    return 0;
  }
  // Protocol 4 (old hosts) has no TLS and its own transport from here on.
  if (negotiated.version == 4) return v4::Serve(opts, *listener, real_stderr);

  // 4. Automatic mutual TLS: our certificate before the handshake line, the
  // server context after it, while the host reads the line. The plug-in
  // protocol fixes its parameters, so OpenSSL starts without the machine's
  // configuration file; the HTTP client reads it if the process sends requests.
  StartOpenSslWithoutConfig();
  TlsSetUp tls(Env("PLUGIN_CLIENT_CERT"));

  std::shared_ptr<schema::ProviderServer> provider =
      opts.ProviderServerFunc ? opts.ProviderServerFunc() : nullptr;
  if (!provider) {
    Hclog("error", "plugin init error", {{"error", "no provider server"}});
    return 0;
  }

  // 5. Services.
  ShutdownSignal shutdown;
  StdioCapture capture;
  ProviderService provider_service(provider);
  BrokerService broker;
  ControllerService controller(&shutdown);
  StdioService stdio(&capture, &shutdown);
  HealthService health(&shutdown);

  rpc::MethodTable methods;
  health.Register(&methods);
  provider_service.Register(&methods);
  broker.Register(&methods);
  controller.Register(&methods);
  stdio.Register(&methods);
  rpc::ServerOptions server_options;
  server_options.max_message_bytes = kMaxMessageBytes;
  server_options.idle_call_threads = kIdleCallThreads;
  rpc::Server server(std::move(methods), server_options);

  auto cert_der = tls.CertificateDer();
  if (!cert_der) {
    Hclog("error", "plugin init error", {{"error", cert_der.error().message()}});
    server.Shutdown(std::chrono::milliseconds(0));
    return 0;
  }

  // 6. Handshake line. The host connects once it has read it; the
  // connection waits in the listener's queue until we accept.
  Hclog("debug", "plugin address", {{"address", listener->address()}, {"network", "tcp"}});
  if (!WriteHandshake(1, HandshakeLine(negotiated.version, listener->address(), *cert_der))) {
    Hclog("error", "plugin init error", {{"error", "could not write the handshake line"}});
    shutdown.Request();
  }

  // The TLS server context, while the host reads the line.
  auto tls_context = tls.Context();
  if (!tls_context) {
    Hclog("error", "plugin init error", {{"error", tls_context.error().message()}});
    shutdown.Request();
  }
  SSL_CTX* ssl_ctx = tls_context && *tls_context ? (*tls_context)->get() : nullptr;

  // 7. From here on nothing may reach the host's standard output.
  if (Error err = capture.Start(real_stderr)) {
    Hclog("warn", "standard output is not captured", {{"error", err.message()}});
  }

  // 8. Serve until the host (or a failure) says stop, or the host is gone.
  // Connections come from our own listener; the server runs each one's TLS
  // handshake on the connection's own thread. Never plaintext when TLS was
  // asked for and could not be set up.
  ServeLoopOptions loop;
  loop.listen_fd = tls_context ? listener->fd() : -1;
  loop.hand_off = [&](int fd) { server.ServeConnection(fd, ssl_ctx); };
  loop.host_pid = host_pid;
  loop.host_gone = [&] {
    Hclog("error", "the host process is gone; stopping", {});
    provider->Stop();
  };
  loop.shutdown = &shutdown;
  RunServeLoop(loop);
  // A provider call that never returns must not keep us alive.
  platform::ArmExitDeadline(kExitDeadline);
  capture.Stop();  // also ends the stdio stream, which would hold up the shutdown
  server.Shutdown(kShutdownGrace);
  // Every call has ended and every connection is closed. What exit() would
  // still do is tear down the libraries' global state piece by piece, which
  // costs a short-lived plug-in a sixth of its CPU time; only the C streams
  // hold anything worth keeping.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tfsdk::serve
