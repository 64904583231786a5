// Dropping a client's connection from inside a request handler, for the
// "close" fault: the client sees the connection end with no reply at all.
//
// Thread safety: safe to call from any handler thread.
#pragma once

#include <string>

namespace nimbosim {

struct Endpoint {
  std::string address;  // numeric, as "127.0.0.1"
  int port = 0;
};

// Shuts down (both directions) this process's TCP socket whose local and
// peer end points are the given ones. The socket stays open for its owner,
// which closes it as usual once its reply fails to go out. Returns false when
// no such socket exists.
bool ShutdownConnection(const Endpoint& local, const Endpoint& peer);

}  // namespace nimbosim
