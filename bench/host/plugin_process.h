// Starting a plug-in the way the host does and reading its handshake line.
//
// Thread safety: a PluginProcess belongs to one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct Handshake {
  std::string network;  // "tcp" or "unix"
  std::string address;
  std::string certificate;  // base64 DER without padding; empty without TLS
};

class PluginProcess {
 public:
  PluginProcess() = default;
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  // Kills the process if it still runs.
  ~PluginProcess();

  // Runs `path` with no arguments and exactly `env`, stdin from /dev/null,
  // stderr appended to `stderr_path`, and waits up to `timeout` for the first
  // line on stdout. `elapsed` is the time from just before the process was
  // created until that line was read. Returns false with `error` set when
  // the process cannot start, exits first, times out or prints no valid
  // handshake line.
  bool Start(const std::string& path, const std::vector<std::string>& env,
             const std::string& stderr_path, std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  const Handshake& handshake() const { return handshake_; }
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  const std::string& error() const { return error_; }

  // Waits up to `grace` for the process to end on its own, then kills it.
  void Stop(std::chrono::milliseconds grace);
  // After Stop: user+system CPU of the whole process life, whether it ended
  // before the grace ran out, and how long Stop waited for it.
  std::chrono::microseconds cpu() const { return cpu_; }
  std::chrono::microseconds system_cpu() const { return system_cpu_; }
  long page_faults() const { return page_faults_; }
  bool exited_on_its_own() const { return exited_on_its_own_; }
  std::chrono::nanoseconds exit_wait() const { return exit_wait_; }

 private:
  bool ReadFirstLine(std::chrono::steady_clock::time_point deadline, std::string& line);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  Handshake handshake_;
  std::chrono::nanoseconds elapsed_{0};
  std::string error_;
  std::chrono::microseconds cpu_{0};
  std::chrono::microseconds system_cpu_{0};
  long page_faults_ = 0;
  bool exited_on_its_own_ = false;
  std::chrono::nanoseconds exit_wait_{0};
};

}  // namespace bench
