// Accepting the host's connections on our listener and handing each one to
// the gRPC server as a connected socket.
//
// Without TLS the accepted socket goes to gRPC as it is. With TLS each
// connection gets a thread that completes the mutual-TLS handshake (peers
// that fail it never reach gRPC) and then relays bytes between the TLS
// connection and one end of a socketpair whose other end gRPC serves as a
// plaintext HTTP/2 connection.
//
// Thread safety: Start, StopAccepting and StopConnections are called from the
// serving thread, in that order; the hand-off runs on internal threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tfsdk/serve/tls.h"

namespace tfsdk::serve {

class ConnectionAcceptor {
 public:
  // Takes ownership of a connected, non-blocking stream socket.
  using HandOff = std::function<void(int fd)>;
  // Called once if accepting fails for good (not when stopped on purpose).
  using OnFailure = std::function<void(const std::string& reason)>;

  // `tls` may be null (plaintext); it must outlive the acceptor.
  ConnectionAcceptor(int listen_fd, const TlsServerContext* tls, HandOff hand_off,
                     OnFailure on_failure);
  ~ConnectionAcceptor();
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  void Start();
  // Stops taking new connections (shuts the listening socket down).
  void StopAccepting();
  // Ends every TLS relay and waits for their threads.
  void StopConnections();

 private:
  void AcceptLoop();
  void Relay(int tcp_fd);

  int listen_fd_;
  const TlsServerContext* tls_;
  HandOff hand_off_;
  OnFailure on_failure_;
  int stop_pipe_[2] = {-1, -1};  // read end readable (EOF) once stopping
  bool stopping_ = false;
  std::mutex mu_;
  std::thread accept_thread_;
  std::vector<std::thread> relays_;
};

}  // namespace tfsdk::serve
