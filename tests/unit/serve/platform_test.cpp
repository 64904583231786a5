// The platform layer's promises, which a port to another system must keep:
// a wake-up is seen once however often it was posted, and every descriptor
// is close-on-exec from birth.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tfsdk/serve/platform/parent_watch.h"
#include "tfsdk/serve/platform/sockets.h"
#include "tfsdk/serve/platform/wake_fd.h"

namespace tfsdk::serve::platform {
namespace {

// Looks without waiting: a timeout of 0 makes poll return at once, and POLLIN must be among the
// events, so a bare error or hang-up does not count as a wake-up.
bool Readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool CloseOnExec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// O_NONBLOCK is a status flag of the open file, read with F_GETFL, while close-on-exec belongs to
// the descriptor and is read with F_GETFD.
bool NonBlocking(int fd) {
  return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(WakeFd, PostsAreTakenByOneDrain) {
  const int fd = OpenWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CloseOnExec(fd));
  EXPECT_TRUE(NonBlocking(fd));
  EXPECT_FALSE(Readable(fd));
  // One drain must clear three posts as well as one; the second round also shows that a drained
  // descriptor can be posted to again.
  for (int posts : {1, 3}) {
    for (int i = 0; i < posts; ++i) PostWake(fd);
    EXPECT_TRUE(Readable(fd)) << posts;
    DrainWake(fd);
    EXPECT_FALSE(Readable(fd)) << posts;
  }
  DrainWake(fd);  // nothing posted: returns at once
  EXPECT_FALSE(Readable(fd));
  CloseWakeFd(fd);
}

TEST(WakeFd, PostFromAnotherThreadEndsAWait) {
  const int fd = OpenWakeFd();
  ASSERT_GE(fd, 0);
  std::thread poster([fd] { PostWake(fd); });
  pollfd p = {fd, POLLIN, 0};
  // Waits without limit. A post made before poll starts stays pending, so either order of the two
  // threads ends the wait.
  EXPECT_EQ(::poll(&p, 1, -1), 1);
  // Joining first means the poster has left PostWake before the descriptor is drained and closed.
  poster.join();
  DrainWake(fd);
  EXPECT_FALSE(Readable(fd));
  CloseWakeFd(fd);
}

TEST(Sockets, PipesAreCloseOnExec) {
  for (bool nonblocking : {false, true}) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(OpenPipe(fds, nonblocking), 0);
    for (int fd : fds) {
      EXPECT_TRUE(CloseOnExec(fd)) << nonblocking;
      EXPECT_EQ(NonBlocking(fd), nonblocking);
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(Sockets, AcceptedConnectionsAreCloseOnExec) {
  const int listen_fd = StreamSocket(AF_INET);
  ASSERT_GE(listen_fd, 0);
  EXPECT_TRUE(CloseOnExec(listen_fd));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listen_fd, 4), 0);
  // The bind asked for port 0, so the kernel chose one; getsockname writes it into addr for the
  // connects below.
  ASSERT_EQ(::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  for (bool nonblocking : {false, true}) {
    const int client = StreamSocket(AF_INET);
    // The kernel completes the connection into the listen backlog, so connect returns before the
    // accept and one thread can play both sides.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int fd = AcceptCloexec(listen_fd, nonblocking);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CloseOnExec(fd)) << nonblocking;
    EXPECT_EQ(NonBlocking(fd), nonblocking);
    // The peer has gone: a send is an error value, the process lives on.
    ::close(client);
    // The first send can still succeed, because the closed peer's reset comes only in answer to
    // it; hence the loop until one fails.
    ssize_t sent = 0;
    while (sent >= 0) sent = SendNoSignal(fd, "x", 1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    ::close(fd);
  }
  ::close(listen_fd);
}

TEST(ParentWatch, TheParentIsNotGone) {
  const int host = HostPid();
  EXPECT_EQ(host, static_cast<int>(::getppid()));
  EXPECT_FALSE(HostGone(host));
  // A pid other than the current parent's must count as gone, since getppid reports a different
  // process once the parent has exited.
  EXPECT_TRUE(HostGone(host + 1));
}

}  // namespace
}  // namespace tfsdk::serve::platform
