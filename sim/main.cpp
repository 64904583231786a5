// nimbo-sim: serves the simulated Nimbo API until SIGINT or SIGTERM. The
// first line on standard output is the base URL, for scripts to read.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/flags.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto flags = nimbosim::ParseFlags(args, [](const char* name) { return std::getenv(name); });
  if (!flags) {
    std::fprintf(stderr, "nimbo-sim: %s\n%s", flags.error().message().c_str(), nimbosim::Usage());
    return 2;
  }
  if (flags->help) {
    std::fputs(nimbosim::Usage(), stdout);
    return 0;
  }

  // Block the stop signals before any thread starts, so every thread inherits
  // the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto sim = nimbosim::Simulator::Start(std::move(flags->options));
  if (!sim) {
    std::fprintf(stderr, "nimbo-sim: %s\n", sim.error().message().c_str());
    return 1;
  }
  // Standard output is fully buffered on a pipe: flush, or the reader waits.
  std::printf("%s\n", (*sim)->base_url().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*sim)->Stop();
  return 0;
}
