// The nimbo-sim executable as scripts use it: started as a child process, its
// first output line is the base URL; it stops cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/unit/child_launcher.h"

// Runs the simulator binary as a real child process and checks its output, HTTP replies and exit
// status. Spawn hands back the pid and the read ends of two pipes; each test reads from those,
// reaps the child with WaitExit and closes both descriptors itself. The URL line has to be read
// before the first request, because it carries the port.
extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
  int err = -1;  // read end of its standard error
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  // A default Child has pid -1, which the tests' ASSERT_GT on the pid rejects.
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv;
  // Launcher words come before the binary, so argv[0] is the launcher when there is one. Both
  // vectors must be complete before data() pointers are taken, since growth could move the
  // strings.
  std::vector<std::string> owned_args = nimbo_test::ChildLauncher(), owned_env = env;
  owned_args.push_back(NIMBO_SIM_BIN);
  owned_args.insert(owned_args.end(), args.begin(), args.end());
  for (auto& a : owned_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets only env and inherits nothing, so a key set in the calling shell cannot reach
  // it.
  std::vector<char*> envp;
  for (auto& e : owned_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, ReadAll would never see end of stream.
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads up to the first newline (or end of stream).
std::string ReadLine(int fd) {
  // Single-byte reads leave whatever follows the newline in the pipe for ReadAll.
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Blocks until the child ends; death by signal gives -1, so an unhandled SIGTERM is distinct from
// a clean 0.
int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimProcessTest, PrintsBaseUrlServesAndStopsOnSigterm) {
  // Port 0 lets the system pick a free port.
  Child child = Spawn({"--listen", "127.0.0.1:0"}, {"NIMBO_SIM_API_KEY=proc-key"});
  ASSERT_GT(child.pid, 0);
  const std::string url = ReadLine(child.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) << url;

  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto health = client.Get("/sim/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok");
  auto auth = client.Get("/v1/auth/info", {{"Api-Key", "proc-key"}});
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->status, 200);

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  EXPECT_EQ(ReadAll(child.out), "");  // nothing but the URL on standard output
  close(child.out);
  close(child.err);
}

TEST(SimProcessTest, BadCommandLinesExitWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "no API key"},
      {{"--api-key", "k", "--listen", "0.0.0.0:0"}, "not an IPv4 loopback address"},
      {{"--bogus"}, "unknown flag"},
  };
  for (const auto& c : cases) {
    Child child = Spawn(c.args, {});
    ASSERT_GT(child.pid, 0);
    // Drained before waiting, as a child blocked on a full pipe would never exit.
    const std::string err = ReadAll(child.err);
    EXPECT_NE(WaitExit(child.pid), 0) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(ReadAll(child.out), "");
    close(child.out);
    close(child.err);
  }
}

}  // namespace
