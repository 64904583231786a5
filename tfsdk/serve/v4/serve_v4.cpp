#include "tfsdk/serve/v4/serve_v4.h"

#include <unistd.h>

#include <cstdio>

#include "tfsdk/log.h"
#include "tfsdk/serve/handshake.h"
#include "tfsdk/serve/platform/signals.h"
#include "tfsdk/serve/stdio.h"
#include "tfsdk/serve/v4/server_v4.h"

namespace tfsdk::serve::v4 {

std::string HandshakeLine(const std::string& address) {
  return std::to_string(kCoreProtocolVersion) + "|4|tcp|" + address + "|netrpc|\n";
}

int Serve(const ServeOpts& opts, Listener& listener, int real_stderr) {
  platform::InterruptCounter interrupts;
  interrupts.Start();

  Log("[DEBUG] plugin address: tcp " + listener.address());
  if (!WriteHandshake(1, HandshakeLine(listener.address()))) {
    Log("[ERROR] could not write the handshake line");
    return 0;
  }
  StdioCapture capture;
  if (Error err = capture.Start(real_stderr)) {
    Log("[WARN] standard output is not captured: " + err.message());
  }

  // The host dials once and runs everything over that one connection; the
  // listener stays open so that a stranger who connects first cannot shut
  // the host out (see server_v4.h for what any one peer may hold).
  Server server(opts.ProviderServerFunc, ServerOptions{});
  const bool served = server.Run(listener.fd());
  Log("[DEBUG] plugin shutting down");
  capture.Stop();
  interrupts.Stop();
  if (!served) return 0;
  // Calls still running must not outlive the process's own teardown: end
  // here, without running destructors under their feet.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tfsdk::serve::v4
