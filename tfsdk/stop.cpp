#include "tfsdk/stop.h"

#include <condition_variable>
#include <mutex>

namespace tfsdk {

bool SleepUnlessStopped(std::chrono::nanoseconds d, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  if (d.count() <= 0) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // Nothing notifies the variable: the wait ends on a stop request or when
  // the time is up.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Error Interrupted(const std::string& what) {
  return Error::Interrupted("interrupted: " + what +
                            " was stopped because the host asked the provider to stop");
}

}  // namespace tfsdk
