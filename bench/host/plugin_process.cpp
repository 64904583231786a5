/*
 * Spawns a child with its stdout on a pipe, parses the first line it prints, and later reaps it
 * with its resource usage. Start relies on ReadFirstLine, Split and Trim; Stop ends the process
 * and closes the pipe. They share pid_ and stdout_fd_, where -1 means nothing to release. A Start
 * that fails after spawning leaves the child to Stop or the destructor.
 */
#include "bench/host/plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace bench {
namespace {

// Empty fields are kept, so n separators give n + 1 parts and "a||b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    parts.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

PluginProcess::~PluginProcess() {
  Stop(std::chrono::milliseconds(0));
}

bool PluginProcess::Start(const std::string& path, const std::vector<std::string>& env,
                          const std::string& stderr_path, std::chrono::milliseconds timeout) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor 1
  // does not inherit the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);

  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

  auto started = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, read would never report end of file after the child exits.
  close(fds[1]);
  stdout_fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }

  std::string line;
  if (!ReadFirstLine(started + timeout, line)) return false;
  elapsed_ = std::chrono::steady_clock::now() - started;

  auto parts = Split(Trim(line), '|');
  // The size test comes first as it guards the indexes; the certificate in field 5 is optional.
  if (parts.size() < 5 || parts[0] != "1" || (parts[4] != "grpc" && parts[4] != "netrpc") ||
      (parts[2] != "tcp" && parts[2] != "unix")) {
    error_ = "not a handshake line: " + line;
    return false;
  }
  handshake_ = {parts[2], parts[3], parts.size() > 5 ? parts[5] : ""};
  return true;
}

bool PluginProcess::ReadFirstLine(std::chrono::steady_clock::time_point deadline,
                                  std::string& line) {
  char buf[4096];
  for (;;) {
    // The time left is worked out anew each round, so interrupted calls and partial lines cannot
    // stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no handshake line in time";
      return false;
    }
    pollfd p{stdout_fd_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(stdout_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "plug-in closed stdout before the handshake line";
      return false;
    }
    line.append(buf, static_cast<size_t>(n));
    // A line may arrive in pieces; bytes after the newline are dropped.
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
  }
}

void PluginProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ > 0) {
    auto asked = std::chrono::steady_clock::now();
    auto deadline = asked + grace;
    int status = 0;
    pid_t done = 0;
    struct rusage usage {};
    // wait4 runs before the clock is checked, so even a grace of 0 reaps a child that has already
    // exited and counts it as ended on its own.
    while ((done = wait4(pid_, &status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    exited_on_its_own_ = done == pid_;
    exit_wait_ = std::chrono::steady_clock::now() - asked;
    if (done == 0) {
      kill(pid_, SIGKILL);
      // Waiting again after the kill reaps the child and fills usage, which the non-blocking call
      // left empty.
      wait4(pid_, &status, 0, &usage);
    }
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; };
    cpu_ = std::chrono::microseconds(micros(usage.ru_utime) + micros(usage.ru_stime));
    system_cpu_ = std::chrono::microseconds(micros(usage.ru_stime));
    page_faults_ = usage.ru_minflt + usage.ru_majflt;
    // Clearing the pid keeps a second Stop, the destructor's included, from signalling a number
    // that may by then belong to another process.
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

}  // namespace bench
