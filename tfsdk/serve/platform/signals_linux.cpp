/*
 * Handles SIGINT, SIGPIPE and the SIGALRM exit deadline. BlockInterrupts has to come first,
 * because both the signalfd and the sigwait thread rely on SIGINT staying pending instead of being
 * delivered.
 */
#include "tfsdk/serve/platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/time.h>
#include <unistd.h>

#include "tfsdk/serve/hclog.h"

namespace tfsdk::serve::platform {
namespace {

// Runs as a signal handler, so it uses _exit, which is async-signal-safe and skips atexit handlers
// and static destructors.
void ExitNow(int) {
  ::_exit(0);
}

}  // namespace

void BlockInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int OpenInterruptFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool TakeInterrupt(int fd) {
  signalfd_siginfo info;
  return ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void ArmExitDeadline(std::chrono::milliseconds after) {
  struct sigaction action = {};
  action.sa_handler = ExitNow;
  ::sigaction(SIGALRM, &action, nullptr);
  const auto ms = after.count();
  itimerval timer = {};
  timer.it_value.tv_sec = ms / 1000;
  // The remainder goes into microseconds: 1500 ms gives 1 s and 500000 us.
  timer.it_value.tv_usec = (ms % 1000) * 1000;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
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
      // Checked before counting, so the SIGINT that Stop sends is not counted or logged.
      if (stopping_.load()) return;
      int count = ++count_;
      Hclog("trace", "plugin received interrupt signal, ignoring",
            {{"count", std::to_string(count)}});
    }
  });
}

void InterruptCounter::Stop() {
  if (!thread_.joinable()) return;
  // The flag must be set before the signal, or the thread could count the wake-up and wait again.
  stopping_.store(true);
  // Delivered to that thread alone; sigwait takes it and sees the flag.
  pthread_kill(thread_.native_handle(), SIGINT);
  thread_.join();
}

}  // namespace tfsdk::serve::platform
