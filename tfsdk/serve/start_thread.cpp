/*
 * Turns the std::system_error of a refused thread into an Error; the detached form builds on the
 * joinable one.
 */
#include "tfsdk/serve/start_thread.h"

#include <system_error>
#include <utility>

namespace tfsdk::serve {

Error StartThread(std::function<void()> body, std::thread* out) {
  // `*out` must not hold a joinable thread: assigning over one terminates the process.
  try {
    *out = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error::New(std::string("cannot start a thread: ") + e.what());
  }
  return Error();
}

Error StartDetached(std::function<void()> body) {
  std::thread thread;
  if (Error err = StartThread(std::move(body), &thread)) return err;
  thread.detach();
  return Error();
}

}  // namespace tfsdk::serve
