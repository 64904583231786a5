// Accepting the host's connections on our listener and handing each one, as
// a connected non-blocking socket, to the server that serves it (TLS
// handshake included).
//
// Thread safety: Start and StopAccepting are called from the serving thread,
// in that order; the hand-off runs on the accepting thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tfsdk::serve {

class ConnectionAcceptor {
 public:
  // Takes ownership of a connected, non-blocking stream socket.
  using HandOff = std::function<void(int fd)>;
  // Called once if accepting fails for good (not when stopped on purpose).
  using OnFailure = std::function<void(const std::string& reason)>;

  ConnectionAcceptor(int listen_fd, HandOff hand_off, OnFailure on_failure);
  ~ConnectionAcceptor();
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  void Start();
  // Stops taking new connections (shuts the listening socket down).
  void StopAccepting();

 private:
  void AcceptLoop();

  int listen_fd_;
  HandOff hand_off_;
  OnFailure on_failure_;
  bool stopping_ = false;
  std::mutex mu_;
  std::thread accept_thread_;
};

}  // namespace tfsdk::serve
