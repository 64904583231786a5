/*
 * Thin wrappers that pass the close-on-exec, non-blocking and no-signal flags in the creating or
 * sending call itself, leaving no gap between two calls. Results and errno come straight from the
 * system call.
 */
#include "tfsdk/serve/platform/sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tfsdk::serve::platform {

int StreamSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int AcceptCloexec(int listen_fd, bool nonblocking) {
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
}

int OpenPipe(int fds[2], bool nonblocking) {
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
}

ssize_t SendNoSignal(int fd, const void* data, size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

}  // namespace tfsdk::serve::platform
