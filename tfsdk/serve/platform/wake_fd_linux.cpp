#include "tfsdk/serve/platform/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tfsdk::serve::platform {

int OpenWakeFd() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void PostWake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void DrainWake(int fd) {
  // An eventfd's counter is read whole: one read takes every post.
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

void CloseWakeFd(int fd) {
  ::close(fd);
}

}  // namespace tfsdk::serve::platform
