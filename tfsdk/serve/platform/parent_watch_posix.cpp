/*
 * Detects a lost host by comparing the current parent id with the saved one.
 */
#include "tfsdk/serve/platform/parent_watch.h"

#include <unistd.h>

namespace tfsdk::serve::platform {

int HostPid() {
  return static_cast<int>(::getppid());
}

bool HostGone(int host_pid) {
  return ::getppid() != host_pid;
}

}  // namespace tfsdk::serve::platform
