// The protocol-4 server as a stranger on the machine meets it: the test
// plug-in runs as a child process serving protocol 4 (no TLS), and raw
// peers connect to its loopback port. Silent connections and streams, a
// flood of them, and threads the system refuses must neither stop a
// well-behaved client from being answered nor end the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "peer.h"
#include "tests/unit/child_launcher.h"
#include "tfsdk/serve/cookie.h"

namespace tfsdk::serve::v4 {
namespace {

using testing::ConnectTo;
using testing::Peer;
using testing::ProcStatus;
using testing::Syn;

// The test plug-in serving protocol 4 (the host names no protocol), with
// its stdout on a pipe. A process limit can be put on it only by a process
// of its own user (and root is exempt from it), so a small keeper process
// starts it, as an ordinary user when the test runs as root and
// `limitable`, and changes its limit when asked.
class Plugin {
 public:
  explicit Plugin(bool limitable = false) {
    int out[2], cmd[2], reply[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(cmd), 0);
    EXPECT_EQ(::pipe(reply), 0);
    keeper_ = ::fork();
    if (keeper_ == 0) {
      ::close(cmd[1]);
      ::close(reply[0]);
      ::close(out[0]);
      Keep(out[1], cmd[0], reply[1], limitable);
    }
    ::close(out[1]);
    ::close(cmd[0]);
    ::close(reply[1]);
    cmd_ = cmd[1];
    reply_ = reply[0];
    EXPECT_EQ(::read(reply_, &pid_, sizeof pid_), static_cast<ssize_t>(sizeof pid_));
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex(R"(^1\|4\|tcp\|127\.0\.0\.1:(\d+)\|)")))
        << line;
    if (!m.empty()) port_ = std::stoi(m[1]);
  }
  ~Plugin() {
    ::close(cmd_);  // the keeper ends the plug-in and itself
    ::close(reply_);
    ::waitpid(keeper_, nullptr, 0);
  }

  // False when the plug-in cannot run as an ordinary user (its path is
  // closed to others).
  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  long Threads() const { return ProcStatus(std::to_string(pid_), "Threads"); }
  // Neither ended nor ending.
  bool Alive() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    return f >> pid >> name >> state && state != "Z" && state != "X";
  }
  // Lets the plug-in start no new thread (soft process limit 0), or
  // restores its limit.
  bool RefuseThreads(bool refuse) {
    const char c = refuse ? 'R' : 'A';
    char ok = 0;
    return ::write(cmd_, &c, 1) == 1 && ::read(reply_, &ok, 1) == 1 && ok == 1;
  }

 private:
  [[noreturn]] static void Keep(int out, int cmd, int reply, bool limitable) {
    if (limitable && ::geteuid() == 0 &&
        (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::access(TEST_PLUGIN_PATH, X_OK) != 0)) {
      const pid_t none = -1;
      (void)!::write(reply, &none, sizeof none);
      ::_exit(3);
    }
    std::vector<std::string> args = nimbo_test::ChildLauncher();
    args.push_back(TEST_PLUGIN_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out, 1);
      const std::string cookie =
          std::string("TF_PLUGIN_MAGIC_COOKIE=") + std::string(kMagicCookieValue);
      char* env[] = {const_cast<char*>(cookie.c_str()), const_cast<char*>("PLUGIN_MIN_PORT=0"),
                     const_cast<char*>("PLUGIN_MAX_PORT=0"), nullptr};
      ::execve(argv[0], argv.data(), env);
      ::_exit(4);
    }
    ::close(out);
    (void)!::write(reply, &pid, sizeof pid);
    rlimit saved{};
    char c;
    while (::read(cmd, &c, 1) == 1) {
      rlimit limit{};
      bool ok = ::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) == 0;
      if (c == 'R') saved = limit;
      limit.rlim_cur = c == 'R' ? 0 : saved.rlim_cur;
      ok = ok && ::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0;
      const char answer = ok ? 1 : 0;
      (void)!::write(reply, &answer, 1);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::_exit(0);
  }

  pid_t keeper_ = -1;
  pid_t pid_ = -1;
  int cmd_ = -1, reply_ = -1;
  int port_ = 0;
};

// Silent connections displace each other, silent streams beyond a few are
// refused, and neither costs a thread each: a client that speaks is served.
TEST(ServeV4Process, AFloodOfSilentConnectionsAndStreamsLeavesAClientServed) {
  Plugin plugin;
  ASSERT_GT(plugin.port(), 0);
  const long idle_threads = plugin.Threads();

  // A stranger that has made a call, then opens streams and says nothing.
  Peer stranger(plugin.port());
  std::string error;
  ASSERT_TRUE(stranger.Ping(&error));
  std::string opens;
  for (uint32_t id = 7; id < 7 + 2 * 500; id += 2) opens += Syn(id);
  ASSERT_TRUE(stranger.Send(opens));
  // And many connections that never send a byte.
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(ConnectTo(plugin.port()));

  Peer client(plugin.port());
  ASSERT_TRUE(client.Ping(&error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(client.DispenseOn(7));
  ASSERT_TRUE(client.Ping(&error));
  EXPECT_EQ(error, "");

  // Per connection a reader, a dispatcher and its streams' servers, a few
  // connections at most: nowhere near a thread per stream or connection.
  EXPECT_LE(plugin.Threads(), idle_threads + 40);
  EXPECT_TRUE(plugin.Alive());
  for (int fd : silent) ::close(fd);
}

// What stays silent is closed: a connection that sends no request, and a
// dialled stream that never gives its broker id (the host's own broker
// gives up after 5 s too). A connection that has spoken stays.
TEST(ServeV4Process, SilentConnectionsAndStreamsAreTimedOut) {
  Plugin plugin;
  ASSERT_GT(plugin.port(), 0);
  Peer speaking(plugin.port());
  std::string error;
  ASSERT_TRUE(speaking.Ping(&error));
  ASSERT_TRUE(speaking.Send(Syn(7)));  // no broker id follows

  Peer silent(plugin.port());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.ReadUntilClosed());
  EXPECT_TRUE(speaking.WaitForReset(7));
  ASSERT_TRUE(speaking.Ping(&error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(plugin.Alive());
}

// A stranger that connects first and hangs up without a request is not the
// host: the plug-in stays up and serves the client that comes next.
TEST(ServeV4Process, AStrangerThatHangsUpFirstDoesNotEndThePlugin) {
  Plugin plugin;
  ASSERT_GT(plugin.port(), 0);
  for (int i = 0; i < 3; ++i) ::close(ConnectTo(plugin.port()));
  {
    Peer half(plugin.port());
    ASSERT_TRUE(half.Send(Syn(3)));
  }
  // Time for the plug-in to see the hang-ups (and, were it to take a
  // stranger for the host, to end).
  ::usleep(500 * 1000);
  Peer client(plugin.port());
  std::string error;
  ASSERT_TRUE(client.Ping(&error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(plugin.Alive());
}

// A thread the system refuses fails the one call, or the one connection,
// that needed it; once threads can be had again everything is served.
TEST(ServeV4Process, ARefusedThreadFailsThatCallOrConnectionAndTheProcessGoesOn) {
  Plugin plugin(/*limitable=*/true);
  if (!plugin.started()) {
    GTEST_SKIP() << "the test plug-in cannot be run as an ordinary user from " TEST_PLUGIN_PATH
                    " (a directory on its path is closed to others), and root is exempt from "
                    "process limits";
  }
  ASSERT_GT(plugin.port(), 0);
  Peer first(plugin.port());
  std::string error;
  ASSERT_TRUE(first.Ping(&error));
  ASSERT_EQ(error, "");

  ASSERT_TRUE(plugin.RefuseThreads(true));
  ASSERT_TRUE(first.Ping(&error));
  EXPECT_EQ(error.rfind("rpc: the call could not be run: cannot start a thread: ", 0), 0u) << error;
  Peer refused(plugin.port());
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.ReadUntilClosed());
  ASSERT_TRUE(plugin.RefuseThreads(false));

  ASSERT_TRUE(first.Ping(&error));
  EXPECT_EQ(error, "");
  Peer later(plugin.port());
  ASSERT_TRUE(later.Ping(&error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(plugin.Alive());
}

}  // namespace
}  // namespace tfsdk::serve::v4
