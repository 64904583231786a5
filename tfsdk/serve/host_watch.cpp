/*
 * Polls the parent process id on a thread of its own and calls gone_ once when it no longer
 * matches host_pid_.
 */
#include "tfsdk/serve/host_watch.h"

#include <unistd.h>

#include "tfsdk/stop.h"

namespace tfsdk::serve {

HostWatch::HostWatch(int host_pid, std::function<void()> gone, std::chrono::milliseconds every)
    : host_pid_(host_pid), gone_(std::move(gone)), every_(every) {}

HostWatch::~HostWatch() {
  Stop();
}

void HostWatch::Start() {
  if (host_pid_ <= 1 || thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    while (SleepUnlessStopped(every_, stop)) {
      if (::getppid() != host_pid_) {
        // Runs on thread_, so the callback must not call Stop, which would join its own thread.
        gone_();
        return;
      }
    }
  });
}

void HostWatch::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tfsdk::serve
