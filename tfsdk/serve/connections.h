// The serving thread's loop once the handshake line is out: it accepts the
// host's connections and hands each one, as a connected non-blocking socket,
// to the server that serves it (TLS handshake included); counts and logs
// interrupts (SIGINT is blocked in every thread and read here); notices a
// host that is gone (we were handed to another parent); and returns once
// shutdown is requested. One thread does all of it with poll.
//
// Thread safety: runs on the serving thread; the callbacks run there too.
#pragma once

#include <chrono>
#include <functional>

#include "tfsdk/serve/plugin_services.h"

namespace tfsdk::serve {

struct ServeLoopOptions {
  int listen_fd = -1;  // -1: accept nothing (TLS could not be set up)
  // Takes ownership of a connected, non-blocking stream socket.
  std::function<void(int fd)> hand_off;
  // Our parent while the host lives; 1 or less: unknown, not watched.
  int host_pid = 0;
  std::function<void()> host_gone;  // runs once, then shutdown is requested
  std::chrono::milliseconds host_check_every{500};
  ShutdownSignal* shutdown = nullptr;
};

void RunServeLoop(const ServeLoopOptions& options);

// What poll's timeout must be to wait until `deadline`: rounded up, since a
// timeout cut to 0 would make the loop spin through the last millisecond
// before it; 0 once it has passed.
int PollTimeoutUntil(std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point now);

}  // namespace tfsdk::serve
