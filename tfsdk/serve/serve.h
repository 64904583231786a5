// Serving a provider to the host: the magic-cookie check, protocol
// negotiation, the loopback listener, automatic mutual TLS, the handshake
// line on standard output, and the host protocol over that listener until
// the host shuts the plug-in down.
//
// Serve runs on the calling thread and returns the process exit status; the
// caller returns it from main. It is meant to be called once per process.
#pragma once

#include <functional>
#include <memory>

#include "tfsdk/schema/provider_server.h"

namespace tfsdk::serve {

struct ServeOpts {
  // Builds the provider server; called once, after the cookie check passed.
  std::function<std::shared_ptr<schema::ProviderServer>()> ProviderServerFunc;
};

int Serve(const ServeOpts& opts);

}  // namespace tfsdk::serve
