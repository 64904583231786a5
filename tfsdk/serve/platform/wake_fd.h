// A wake-up descriptor: one thread polls it (POLLIN) beside its sockets, any
// other thread makes it readable to end that wait.
//
// Posts do not queue up: one DrainWake takes every wake-up posted before it.
// On Linux this is an eventfd (one descriptor, no buffer to fill); a system
// without one would keep the write end of a pipe per descriptor here.
//
// Thread safety: PostWake from any thread; DrainWake from the polling thread.
#pragma once

namespace tfsdk::serve::platform {

// A non-blocking, close-on-exec wake descriptor, or -1 with errno set.
int OpenWakeFd();

// Makes `fd` readable until the next DrainWake. Never blocks.
void PostWake(int fd);

// Takes the wake-ups posted so far: `fd` is no longer readable after it.
void DrainWake(int fd);

void CloseWakeFd(int fd);

}  // namespace tfsdk::serve::platform
