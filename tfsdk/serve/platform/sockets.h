// Descriptor flags that must hold from the moment a descriptor exists.
//
// Close-on-exec is set atomically with creation, so a child started by
// another thread at the same time never inherits our sockets or pipes; and a
// send to a peer that has gone is an error value, never a SIGPIPE. Linux
// does both with flags of the creating call (accept4, pipe2, SOCK_CLOEXEC,
// MSG_NOSIGNAL); a system without them would need its own file here (a
// socket option against SIGPIPE, fcntl right after creation).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tfsdk::serve::platform {

// A close-on-exec TCP socket of `family`, or -1 with errno set.
int StreamSocket(int family);

// Accepts a connection of `listen_fd` as a close-on-exec descriptor,
// non-blocking if asked; -1 with errno set as accept sets it.
int AcceptCloexec(int listen_fd, bool nonblocking);

// A close-on-exec pipe, both ends non-blocking if asked: 0, or -1 with errno
// set (and `fds` untouched).
int OpenPipe(int fds[2], bool nonblocking = false);

// send(2) that never raises SIGPIPE: -1 with EPIPE instead.
ssize_t SendNoSignal(int fd, const void* data, size_t size);

}  // namespace tfsdk::serve::platform
