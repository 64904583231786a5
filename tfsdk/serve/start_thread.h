// Starting a thread without letting a refusal end the process.
//
// std::thread's constructor throws std::system_error when the system refuses
// a new thread (a pids limit, memory); uncaught, that aborts the plug-in and
// the host sees only that it exited. Every thread the serving layer starts
// for a peer's work goes through these, so a refusal fails that one call or
// connection with an Error and the process goes on.
//
//   if (tfsdk::Error err = StartDetached([conn] { conn->Run(); })) {
//     // refuse the connection, log err.message()
//   }
//
// Thread safety: both may be called from any thread.
#pragma once

#include <functional>
#include <thread>

#include "tfsdk/result.h"

namespace tfsdk::serve {

// Starts `body` on a new joinable thread stored in `*out`. On failure `*out`
// is left untouched and `body` has not run.
[[nodiscard]] Error StartThread(std::function<void()> body, std::thread* out);

// Starts `body` on a new thread and detaches it.
[[nodiscard]] Error StartDetached(std::function<void()> body);

}  // namespace tfsdk::serve
