/*
 * Start's thread sleeps in sigwait and counts SIGINTs until Stop sets a flag and sends it one more
 * to wake it; this works only if SIGINT was blocked before the thread began.
 */
#include "tfsdk/serve/signals.h"

#include <pthread.h>
#include <signal.h>

#include "tfsdk/serve/hclog.h"

namespace tfsdk::serve {

void BlockInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

InterruptCounter::~InterruptCounter() {
  Stop();
}

void InterruptCounter::Start() {
  thread_ = std::thread([this] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // Checked before counting, so the signal Stop sends is never logged as an interrupt.
      if (stopping_.load()) return;
      int count = ++count_;
      Hclog("trace", "plugin received interrupt signal, ignoring",
            {{"count", std::to_string(count)}});
    }
  });
}

void InterruptCounter::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  // Delivered to that thread alone; sigwait takes it and sees the flag.
  pthread_kill(thread_.native_handle(), SIGINT);
  thread_.join();
}

}  // namespace tfsdk::serve
