// Noticing that the host is gone. A plug-in is a child of its host; when the
// host dies without a word (killed), the plug-in is handed to another parent
// and nobody will ever call it again, so it should end rather than hold on
// to what it was doing.
//
// Thread safety: Start and Stop from the serving thread; the callback runs
// on the watcher's own thread, once.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tfsdk::serve {

class HostWatch {
 public:
  // `gone` runs once when the parent process is no longer `host_pid`.
  HostWatch(int host_pid, std::function<void()> gone,
            std::chrono::milliseconds every = std::chrono::milliseconds(500));
  ~HostWatch();
  HostWatch(const HostWatch&) = delete;
  HostWatch& operator=(const HostWatch&) = delete;

  // Does nothing when the host is unknown (pid 1 or less: already orphaned).
  void Start();
  void Stop();

 private:
  const int host_pid_;
  const std::function<void()> gone_;
  const std::chrono::milliseconds every_;
  std::jthread thread_;
};

}  // namespace tfsdk::serve
