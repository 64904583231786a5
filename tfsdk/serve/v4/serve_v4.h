// Serving the old host protocol once negotiation picked version 4: the
// handshake line "1|4|tcp|ADDRESS|netrpc|", no TLS, then the host's
// connection (server_v4.h).
//
// Runs until the host calls Control.Quit or closes the connection.
#pragma once

#include "tfsdk/serve/listener.h"
#include "tfsdk/serve/serve.h"

namespace tfsdk::serve::v4 {

// The handshake line for this protocol, newline included.
std::string HandshakeLine(const std::string& address);

// `listener` is already bound; `real_stderr` is where log lines keep going
// once descriptors 1 and 2 are captured. Returns the process exit status.
int Serve(const ServeOpts& opts, Listener& listener, int real_stderr);

}  // namespace tfsdk::serve::v4
