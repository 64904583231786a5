// Watching the host: the process that started us is our parent while it
// lives. When it dies we are re-parented (to init or a subreaper), so a
// parent id that changes means the host is gone and nobody will ask us to
// stop. A poll of the parent id works wherever there is getppid; a system
// without it (Windows) would watch a handle of the host's process instead.
#pragma once

namespace tfsdk::serve::platform {

// The host's process id, taken at start-up (before the host can go).
int HostPid();

// Whether the process `host_pid` (from HostPid) is no longer our parent.
bool HostGone(int host_pid);

}  // namespace tfsdk::serve::platform
