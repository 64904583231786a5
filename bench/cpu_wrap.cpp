// nimbo-bench-cpu-wrap: stands in for a plug-in binary so that the CPU time
// of every plug-in process a host command starts can be told apart from the
// host's own.
//
// The host runs this program where it expects the plug-in. It runs the real
// plug-in (NIMBO_BENCH_PLUGIN) as its only child with the same arguments,
// environment and standard streams, waits for it, and appends one line to
// NIMBO_BENCH_CPU_LOG:
//
//   <child CPU microseconds> <own CPU microseconds> <child wall microseconds>
//   <child peak resident KiB>
//
// then exits as the child did. The line is written with one append, so
// plug-ins started side by side never mix their lines.
//
// The child is started as the host starts a plug-in: with posix_spawn (a
// vfork-like start that shares this process's memory until the exec), not
// with fork. A forked child would first have to tear down its copy of this
// program's address space in the exec, and that cost, which no host pays,
// would be counted as the plug-in's CPU time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long Micros(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

long long NowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const char* real = std::getenv("NIMBO_BENCH_PLUGIN");
  const char* log = std::getenv("NIMBO_BENCH_CPU_LOG");
  if (real == nullptr || log == nullptr) {
    std::fputs("nimbo-bench-cpu-wrap: NIMBO_BENCH_PLUGIN and NIMBO_BENCH_CPU_LOG must be set\n",
               stderr);
    return 1;
  }
  // The host's interrupt reaches the whole group; the child decides.
  signal(SIGINT, SIG_IGN);
  long long started = NowMicros();
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return 1;
  sigset_t reset;
  sigemptyset(&reset);
  sigaddset(&reset, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  argv[0] = const_cast<char*>(real);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, real, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return 127;
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  long long wall = NowMicros() - started;
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  char line[128];
  int len = std::snprintf(line, sizeof line, "%lld %lld %lld %ld\n",
                          Micros(usage.ru_utime) + Micros(usage.ru_stime),
                          Micros(self.ru_utime) + Micros(self.ru_stime), wall, usage.ru_maxrss);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && len > 0) {
    ssize_t written = write(fd, line, static_cast<size_t>(len));
    (void)written;
    close(fd);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
