// Serving a provider to the host: the magic-cookie check, protocol
// negotiation, the loopback listener, automatic mutual TLS, the handshake
// line on standard output, and the host protocol over that listener until
// the host shuts the plug-in down.
//
// Serve runs on the calling thread and is meant to be called once per
// process. When the host has shut a protocol 5 plug-in down, Serve ends the
// process itself with status 0 once every call has finished (flushing the C
// streams, skipping static destructors). Otherwise it returns the process
// exit status, which the caller returns from main.
#pragma once

#include <functional>
#include <memory>

#include "tfsdk/schema/provider_server.h"

namespace tfsdk::serve {

struct ServeOpts {
  // Builds the provider server; called once, after the cookie check passed.
  std::function<std::shared_ptr<schema::ProviderServer>()> ProviderServerFunc;
  // Runs every thread of the plug-in on the CPU it starts on (see
  // platform/cpu_affinity.h, which gives the measured trade-off). Off by
  // default and best left off: it saves some CPU on calls that wait for an API but costs wall
  // time and memory, and the process cannot leave that CPU when the user's
  // other work makes it busy. Only the user's own choice should turn it on.
  bool OneCpu = false;
};

int Serve(const ServeOpts& opts);

}  // namespace tfsdk::serve
