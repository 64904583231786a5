// Serving reads top to bottom in the order of the protocol: environment and
// cookie, version negotiation, listener, mutual TLS, services, handshake
// line, output capture, then serve until the host shuts us down.
#include "tfsdk/serve/serve.h"

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tfsdk/log.h"
#include "tfsdk/serve/connections.h"
#include "tfsdk/serve/cookie.h"
#include "tfsdk/serve/event_engine.h"
#include "tfsdk/serve/handshake.h"
#include "tfsdk/serve/hclog.h"
#include "tfsdk/serve/health.h"
#include "tfsdk/serve/host_watch.h"
#include "tfsdk/serve/listener.h"
#include "tfsdk/serve/negotiate.h"
#include "tfsdk/serve/plugin_services.h"
#include "tfsdk/serve/provider_service.h"
#include "tfsdk/serve/signals.h"
#include "tfsdk/serve/stdio.h"
#include "tfsdk/serve/tls_setup.h"
#include "tfsdk/serve/v4/serve_v4.h"

namespace tfsdk::serve {
namespace {

constexpr int kMaxMessageBytes = 256 * 1024 * 1024;
// Threads of the sync server that wait for calls. One waits while the plug-in
// is idle; under load a thread is added for each call that finds none
// waiting, and up to kIdleCallThreads of them stay for the next calls
// instead of ending, so a busy command reuses its threads. The host runs up
// to 10 operations at once by default, next to its two open streams and
// Stop or GetSchema; a larger parallelism gets threads as it needs them (the
// pool is never capped: a call over a cap would fail).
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
  const int host_pid = static_cast<int>(::getppid());

  // 1. Only the host may start us.
  if (!CookieValid(std::getenv(std::string(kMagicCookieKey).c_str()))) {
    Log(kNotAPluginMessage);
    return 1;
  }

  // Before any thread exists (the provider factory's, gRPC's), so that every
  // thread inherits the mask and an interrupt can never end the process.
  BlockInterrupts();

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

  // 4. Automatic mutual TLS. It does not depend on the gRPC server, so it
  // runs while the server starts (both take a few milliseconds and the host
  // waits for the handshake line).
  TlsSetUp tls(Env("PLUGIN_CLIENT_CERT"));

  std::shared_ptr<schema::ProviderServer> provider =
      opts.ProviderServerFunc ? opts.ProviderServerFunc() : nullptr;
  if (!provider) {
    Hclog("error", "plugin init error", {{"error", "no provider server"}});
    return 0;
  }

  InterruptCounter interrupts;
  interrupts.Start();

  // 5. Services.
  ShutdownSignal shutdown;
  StdioCapture capture;
  ProviderService provider_service(provider);
  BrokerService broker;
  ControllerService controller(&shutdown);
  StdioService stdio(&capture, &shutdown);
  HealthService health(&shutdown);

  // Before the server exists: gRPC makes its default engine with it.
  UseSmallEventEngine();

  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.SetSyncServerOption(grpc::ServerBuilder::NUM_CQS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::MIN_POLLERS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::MAX_POLLERS, kIdleCallThreads);
  builder.RegisterService(&health);
  builder.RegisterService(&provider_service);
  builder.RegisterService(&broker);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    Hclog("error", "grpc server", {{"error", "the gRPC server did not start"}});
    interrupts.Stop();
    return 0;
  }

  auto cert_der = tls.CertificateDer();
  if (!cert_der) {
    Hclog("error", "plugin init error", {{"error", cert_der.error().message()}});
    server->Shutdown();
    server->Wait();
    interrupts.Stop();
    return 0;
  }

  // 6. Handshake line. The host connects once it has read it; the
  // connection waits in the listener's queue until we accept.
  Hclog("debug", "plugin address", {{"address", listener->address()}, {"network", "tcp"}});
  if (!WriteHandshake(1, HandshakeLine(negotiated.version, listener->address(), *cert_der))) {
    Hclog("error", "plugin init error", {{"error", "could not write the handshake line"}});
    shutdown.Request();
  }

  // Connections come from our own listener; gRPC gets each as a connected socket.
  auto tls_context = tls.Context();
  if (!tls_context) {
    Hclog("error", "plugin init error", {{"error", tls_context.error().message()}});
    shutdown.Request();
  }
  std::mutex handoff_mu;
  bool serving = true;
  ConnectionAcceptor acceptor(
      listener->fd(), tls_context ? tls_context->get() : nullptr,
      [&](int fd) {
        std::lock_guard<std::mutex> lock(handoff_mu);
        if (serving) {
          grpc::AddInsecureChannelFromFd(server.get(), fd);
        } else {
          ::close(fd);
        }
      },
      [&](const std::string& reason) {
        Hclog("error", "grpc server", {{"error", reason}});
        shutdown.Request();
      });
  // Never plaintext when TLS was asked for and could not be set up.
  if (tls_context) acceptor.Start();

  // 7. From here on nothing may reach the host's standard output.
  if (Error err = capture.Start(real_stderr)) {
    Hclog("warn", "standard output is not captured", {{"error", err.message()}});
  }

  // 8. Serve until the host (or a failure) says stop, or the host is gone.
  HostWatch host(host_pid, [&] {
    Hclog("error", "the host process is gone; stopping", {});
    provider->Stop();
    shutdown.Request();
  });
  host.Start();
  shutdown.Wait();
  host.Stop();
  std::thread([] {
    std::this_thread::sleep_for(kExitDeadline);
    ::_exit(0);  // a provider call that never returns must not keep us alive
  }).detach();
  acceptor.StopAccepting();
  capture.Stop();  // also ends the stdio stream, which would hold up the shutdown
  {
    std::lock_guard<std::mutex> lock(handoff_mu);
    serving = false;
  }
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  acceptor.StopConnections();
  interrupts.Stop();
  // Every call has ended and every connection is closed. What exit() would
  // still do is tear down the libraries' global state piece by piece, which
  // costs a short-lived plug-in a sixth of its CPU time; only the C streams
  // hold anything worth keeping.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tfsdk::serve
