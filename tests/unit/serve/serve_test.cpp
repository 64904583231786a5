// The serving layer as the host sees it: the test plug-in is started as a
// child process with the host's environment variables, and spoken to over
// its listener with gRPC and mutual TLS.
#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "proto/grpc_controller.grpc.pb.h"
#include "proto/tfplugin5.grpc.pb.h"
#include "tests/unit/child_launcher.h"
#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/cookie.h"
#include "tfsdk/serve/v4/gob.h"

namespace tfsdk::serve {
namespace {

using Env = std::map<std::string, std::string>;

// Generous bound so a broken plug-in fails the test instead of hanging it.
constexpr int kReadLimitMs = 30000;

Env HostEnv() {
  return {{"TF_PLUGIN_MAGIC_COOKIE", std::string(kMagicCookieValue)},
          {"PLUGIN_PROTOCOL_VERSIONS", "5,6"},
          {"PLUGIN_MIN_PORT", "0"},
          {"PLUGIN_MAX_PORT", "0"}};
}

// A running test plug-in with its stdout and stderr on pipes.
class Plugin {
 public:
  // `prefix` runs first and execs the plug-in (e.g. a change of user).
  explicit Plugin(const Env& env, std::vector<std::string> prefix = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& arg : nimbo_test::ChildLauncher()) prefix.push_back(std::move(arg));
    prefix.push_back(TEST_PLUGIN_PATH);
    std::vector<char*> argv;
    for (auto& arg : prefix) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Plugin() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }

  // The first line of standard output ("" if the process ended without one).
  std::string ReadLine() {
    while (out_.find('\n') == std::string::npos) {
      if (!ReadSome(out_fd_, &out_)) break;
    }
    size_t nl = out_.find('\n');
    if (nl == std::string::npos) return std::exchange(out_, "");
    std::string line = out_.substr(0, nl + 1);
    out_.erase(0, nl + 1);
    return line;
  }

  // Waits for the exit; collects everything left on both pipes.
  int Wait() {
    while (ReadSome(out_fd_, &out_)) {
    }
    while (ReadSome(err_fd_, &err_)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid() const { return pid_; }
  const std::string& rest_of_stdout() const { return out_; }
  const std::string& stderr_text() const { return err_; }

 private:
  static bool ReadSome(int fd, std::string* into) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadLimitMs) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into->append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  std::string text = line.substr(0, line.find('\n'));
  while (true) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

// Decodes the unpadded base64 of the handshake line and returns PEM.
std::string CertPemFromHandshake(const std::string& field) {
  std::string padded = field;
  while (padded.size() % 4 != 0) padded.push_back('=');
  std::string der(padded.size(), '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                            reinterpret_cast<const unsigned char*>(padded.data()),
                            static_cast<int>(padded.size()));
  if (len < 0) return "";
  der.resize(static_cast<size_t>(len) - (padded.size() - field.size()));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

std::shared_ptr<grpc::Channel> Connect(const std::string& address, const std::string& server_pem,
                                       const Certificate* client) {
  grpc::ChannelArguments args;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (server_pem.empty()) {
    creds = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = server_pem;
    if (client != nullptr) {
      opts.pem_private_key = client->key_pem;
      opts.pem_cert_chain = client->cert_pem;
    }
    creds = grpc::SslCredentials(opts);
    args.SetSslTargetNameOverride("localhost");
  }
  return grpc::CreateCustomChannel(address, creds, args);
}

std::unique_ptr<grpc::ClientContext> Context() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  return ctx;
}

// grpc.health.v1.Health/Check for `service`; returns the status number, or
// -1 when the call failed.
int HealthStatus(const std::shared_ptr<grpc::Channel>& channel,
                 const std::string& service = "plugin") {
  grpc::GenericStub stub(channel);
  // Field 1, the name (short names only); proto3 sends nothing for "".
  std::string request;
  if (!service.empty()) request = std::string{'\x0a', static_cast<char>(service.size())} + service;
  grpc::Slice slice(request);
  grpc::ByteBuffer req(&slice, 1), resp;
  std::promise<grpc::Status> done;
  auto ctx = Context();
  stub.UnaryCall(ctx.get(), "/grpc.health.v1.Health/Check", grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(s); });
  if (!done.get_future().get().ok()) return -1;
  std::vector<grpc::Slice> slices;
  resp.Dump(&slices);
  std::string bytes;
  for (auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : (bytes.empty() ? 0 : -2);
}

void ShutDown(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  plugin::Empty req, resp;
  auto ctx = Context();
  stub->Shutdown(ctx.get(), req, &resp);  // the host ignores the outcome too
}

TEST(ServeProcess, WrongOrMissingCookieExitsOneWithTheMessage) {
  for (const char* cookie : std::vector<const char*>{"", "not-the-cookie", nullptr}) {
    Env env = HostEnv();
    if (cookie == nullptr) {
      env.erase("TF_PLUGIN_MAGIC_COOKIE");
    } else {
      env["TF_PLUGIN_MAGIC_COOKIE"] = cookie;
    }
    Plugin p(env);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.rest_of_stdout(), "");
    EXPECT_EQ(p.stderr_text(), kNotAPluginMessage);
  }
}

// Without the host naming 5, the old protocol is served: its handshake line
// (no TLS, netrpc), then the multiplexer on one plain TCP connection. The
// process ends after Control.Quit is answered, or when the host just closes.
TEST(ServeProcess, ProtocolFourHandshakesWithoutTlsAndEndsWhenTheHostIsDone) {
  struct Case {
    const char* versions;
    bool quit;
  };
  for (const Case c : {Case{"4", true}, Case{"", false}, Case{"6", true}, Case{"x", false}}) {
    Env env = HostEnv();
    env["PLUGIN_PROTOCOL_VERSIONS"] = c.versions;
    Plugin p(env);
    std::string line = p.ReadLine();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(line, m, std::regex(R"(1\|4\|tcp\|127\.0\.0\.1:(\d+)\|netrpc\|\n)")))
        << c.versions << ": " << line;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string reply;
    if (c.quit) {
      v4::gob::Encoder enc;
      std::string call;
      v4::gob::Value header = v4::gob::Value::Struct();
      header.Set("ServiceMethod", v4::gob::Value::String("Control.Quit"));
      ASSERT_FALSE(enc.Encode(
          v4::gob::StructType(
              "Request", {{"ServiceMethod", v4::gob::StringType()}, {"Seq", v4::gob::UintType()}}),
          header, &call));
      ASSERT_FALSE(enc.Encode(v4::gob::BoolType(), v4::gob::Value::Bool(true), &call));
      // SYN for stream 1, then the call as one data frame.
      std::string frames =
          std::string("\0\1\0\1\0\0\0\1\0\0\0\0", 12) + std::string("\0\0\0\0\0\0\0\1", 8);
      for (int shift = 24; shift >= 0; shift -= 8)
        frames.push_back(static_cast<char>(call.size() >> shift));
      frames += call;
      ASSERT_EQ(::write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
      EXPECT_NE(reply.find("Control.Quit"), std::string::npos) << c.versions;  // answered first
    }
    ::close(fd);
    EXPECT_EQ(p.Wait(), 0) << c.versions;
    EXPECT_EQ(p.rest_of_stdout(), "") << c.versions;
  }
}

TEST(ServeProcess, ListenerFailureExitsZeroWithNothingOnStdout) {
  // A port that is taken for sure: one we listen on ourselves.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::string min, max, reason;
  };
  const Case cases[] = {
      {port, port, "Couldn't bind plugin TCP listener"},
      {"ten", "20", "couldn't get value from PLUGIN_MIN_PORT"},
      {"20", "10", "greater than PLUGIN_MAX_PORT"},
  };
  for (const Case& c : cases) {
    Env env = HostEnv();
    env["PLUGIN_MIN_PORT"] = c.min;
    env["PLUGIN_MAX_PORT"] = c.max;
    Plugin p(env);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.rest_of_stdout(), "");
    EXPECT_NE(p.stderr_text().find("plugin init error"), std::string::npos) << p.stderr_text();
    EXPECT_NE(p.stderr_text().find(c.reason), std::string::npos) << p.stderr_text();
  }
  ::close(fd);
}

TEST(ServeProcess, PlaintextWithoutClientCertAndShutdownExitsZero) {
  Plugin p(HostEnv());
  std::string line = p.ReadLine();
  ASSERT_TRUE(std::regex_match(line, std::regex(R"(1\|5\|tcp\|127\.0\.0\.1:\d+\|grpc\|\n)")))
      << line;
  auto channel = Connect(Split(line)[3], "", nullptr);
  // The plug-in as a whole and "plugin" are SERVING; other names are unknown.
  const struct {
    std::string service;
    int status;
  } health[] = {{"plugin", 1}, {"", 1}, {"grpc.health.v1.Health", -1}, {"Plugin", -1}};
  for (const auto& c : health) EXPECT_EQ(HealthStatus(channel, c.service), c.status) << c.service;

  // The provider writes to stdout and stderr while configuring; none of it
  // may reach the host's standard output.
  auto provider = tfplugin5::Provider::NewStub(channel);
  tfplugin5::Configure::Request req;
  req.mutable_config()->set_msgpack(
      std::string("\x82\xa7"
                  "api_key"
                  "\xa3"
                  "abc"
                  "\xaa"
                  "rate_limit"
                  "\xc0"));
  tfplugin5::Configure::Response resp;
  auto ctx = Context();
  ASSERT_TRUE(provider->Configure(ctx.get(), req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);

  // However many cores the machine has, a configured, idle plug-in runs a
  // handful of threads.
  size_t threads = 0;
  for ([[maybe_unused]] const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
    ++threads;
  }
  EXPECT_LE(threads, 14u);

  // Interrupts are counted and ignored.
  ::kill(p.pid(), SIGINT);
  ::kill(p.pid(), SIGINT);
  EXPECT_EQ(HealthStatus(channel), 1);

  ShutDown(channel);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.rest_of_stdout(), "");  // noise after the handshake never shows
  EXPECT_NE(p.stderr_text().find("plugin received interrupt signal, ignoring"), std::string::npos);
}

// Sets the soft limit of processes of `pid`, which runs as `uid`: from a
// helper process of that user, since a user may change the limits of its own
// processes while root may lack the right to change another user's.
bool SetProcessLimit(pid_t pid, uid_t uid, rlim_t soft) {
  rlimit ours;
  if (::getrlimit(RLIMIT_NPROC, &ours) != 0) return false;
  const rlimit value = {std::min(soft, ours.rlim_max), ours.rlim_max};
  const pid_t helper = ::fork();
  if (helper == 0) {
    const bool ok = (uid == ::geteuid() ||
                     (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0)) &&
                    ::prlimit(pid, RLIMIT_NPROC, &value, nullptr) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return helper > 0 && ::waitpid(helper, &status, 0) == helper && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A thread the system refuses (here: a limit of one process for the
// plug-in's user, set once it runs) fails that call with a status that says
// so; the plug-in goes on, and serves the next call once threads are there
// again. As root the plug-in runs as an unprivileged user, for whom the
// limit holds.
TEST(ServeProcess, RefusedThreadFailsTheCallAndThePluginGoesOn) {
  std::vector<std::string> prefix;
  uid_t uid = ::geteuid();
  if (uid == 0) {
    uid = 65534;
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (!std::filesystem::exists(prefix[0])) GTEST_SKIP() << "no setpriv to leave root";
  }
  Plugin p(HostEnv(), prefix);
  std::string line = p.ReadLine();
  ASSERT_EQ(Split(line).size(), 6u) << line;
  auto channel = Connect(Split(line)[3], "", nullptr);
  ASSERT_EQ(HealthStatus(channel), 1);  // answered on the connection's thread
  auto provider = tfplugin5::Provider::NewStub(channel);
  auto read = [&](grpc::Status* status) {
    tfplugin5::ReadDataSource::Request req;
    req.set_type_name("nimbo_echo");
    req.mutable_config()->set_msgpack("\x81\xa5input\xa2hi");
    tfplugin5::ReadDataSource::Response resp;
    auto ctx = Context();
    *status = provider->ReadDataSource(ctx.get(), req, &resp);
    return resp.state().msgpack();
  };
  ASSERT_TRUE(SetProcessLimit(p.pid(), uid, 1));
  grpc::Status status;
  read(&status);  // needs a call thread, the first
  EXPECT_EQ(status.error_code(), grpc::RESOURCE_EXHAUSTED);
  EXPECT_EQ(status.error_message().rfind("cannot start a thread: ", 0), 0u)
      << status.error_message();
  ASSERT_TRUE(SetProcessLimit(p.pid(), uid, RLIM_INFINITY));
  EXPECT_NE(read(&status).find("hi"), std::string::npos);
  EXPECT_TRUE(status.ok()) << status.error_message();
  ShutDown(channel);
  EXPECT_EQ(p.Wait(), 0);
}

// The CPUs each thread of the process may run on, by thread.
std::vector<cpu_set_t> ThreadCpus(pid_t pid) {
  std::vector<cpu_set_t> sets;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(std::stoi(task.path().filename()), sizeof set, &set) == 0) {
      sets.push_back(set);
    }
  }
  return sets;
}

TEST(ServeProcess, OneCpuKeepsEveryThreadOnTheCpuItStartedOn) {
  if (!nimbo_test::ChildLauncher().empty()) {
    // Every thread of the process is inspected, and under user-mode
    // emulation one of them is the emulator's own, started before the
    // plug-in's first instruction and so never pinned by it.
    GTEST_SKIP() << "the plug-in runs under an emulator, whose own thread it cannot pin";
  }
  cpu_set_t ours;
  CPU_ZERO(&ours);
  ASSERT_EQ(::sched_getaffinity(0, sizeof ours, &ours), 0);
  for (const bool one_cpu : {true, false}) {
    Env env = HostEnv();
    if (one_cpu) env["TESTPLUGIN_ONE_CPU"] = "1";
    Plugin p(env);
    std::string line = p.ReadLine();
    ASSERT_EQ(Split(line).size(), 6u) << line;
    // A call, so that the connection's thread and a call thread exist.
    auto channel = Connect(Split(line)[3], "", nullptr);
    EXPECT_EQ(HealthStatus(channel), 1);
    const std::vector<cpu_set_t> sets = ThreadCpus(p.pid());
    EXPECT_GE(sets.size(), 2u);
    for (cpu_set_t set : sets) {
      if (!one_cpu) {
        EXPECT_TRUE(CPU_EQUAL(&set, &ours)) << "the default leaves the CPUs alone";
        continue;
      }
      EXPECT_EQ(CPU_COUNT(&set), 1);
      EXPECT_TRUE(CPU_EQUAL(&set, &sets.front())) << "threads on different CPUs";
      CPU_AND(&set, &set, &ours);
      EXPECT_EQ(CPU_COUNT(&set), 1) << "a CPU outside the ones it was given";
    }
    ShutDown(channel);
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(ServeProcess, MutualTlsAcceptsOnlyTheHostCertificate) {
  auto host = GenerateCertificate(KeyCurve::kP521);  // what the host uses
  auto stranger = GenerateCertificate(KeyCurve::kP521);
  ASSERT_TRUE(host.ok() && stranger.ok());
  Env env = HostEnv();
  env["PLUGIN_CLIENT_CERT"] = host->cert_pem;
  Plugin p(env);
  std::string line = p.ReadLine();
  auto fields = Split(line);
  ASSERT_EQ(fields.size(), 6u) << line;
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[1], "5");
  EXPECT_EQ(fields[4], "grpc");
  EXPECT_GT(fields[5].size(), 50u);
  EXPECT_EQ(fields[5].find('='), std::string::npos);
  std::string server_pem = CertPemFromHandshake(fields[5]);
  ASSERT_FALSE(server_pem.empty());

  // Refused: plaintext, no client certificate, a certificate the host did not pass.
  EXPECT_EQ(HealthStatus(Connect(fields[3], "", nullptr)), -1);
  EXPECT_EQ(HealthStatus(Connect(fields[3], server_pem, nullptr)), -1);
  EXPECT_EQ(HealthStatus(Connect(fields[3], server_pem, &*stranger)), -1);

  // Accepted: the host's certificate; the provider answers its schema.
  auto channel = Connect(fields[3], server_pem, &*host);
  EXPECT_EQ(HealthStatus(channel), 1);
  auto provider = tfplugin5::Provider::NewStub(channel);
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  auto ctx = Context();
  ASSERT_TRUE(provider->GetSchema(ctx.get(), req, &resp).ok());
  ASSERT_EQ(resp.provider().block().attributes_size(), 2);
  EXPECT_EQ(resp.provider().block().attributes(0).name(), "api_key");
  EXPECT_TRUE(resp.provider().block().attributes(0).sensitive());

  // Features the framework lacks answer UNIMPLEMENTED.
  tfplugin5::GetResourceIdentitySchemas::Request id_req;
  tfplugin5::GetResourceIdentitySchemas::Response id_resp;
  auto ctx2 = Context();
  EXPECT_EQ(provider->GetResourceIdentitySchemas(ctx2.get(), id_req, &id_resp).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  ShutDown(channel);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.stderr_text().find("configuring server automatic mTLS"), std::string::npos);
}

// A host certificate whose validity is moved by the given seconds from now,
// re-signed with its own key.
Certificate HostCertificateValid(long not_before, long not_after) {
  auto own = GenerateOwnCertificate(KeyCurve::kP521);
  EXPECT_TRUE(own.ok());
  X509_gmtime_adj(X509_getm_notBefore(own->cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(own->cert.get()), not_after);
  EXPECT_GT(X509_sign(own->cert.get(), own->key.get(), EVP_sha256()), 0);
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
  };
  Certificate cert;
  cert.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, own->cert.get()); });
  cert.key_pem = pem([&](BIO* b) {
    PEM_write_bio_PrivateKey(b, own->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return cert;
}

// The host's own certificate, but outside its validity: refused all the same.
TEST(ServeProcess, MutualTlsRefusesTheHostCertificateOutsideItsValidity) {
  for (const auto& [name, cert] : {std::pair{"expired", HostCertificateValid(-7200, -3600)},
                                   std::pair{"not yet valid", HostCertificateValid(3600, 7200)}}) {
    SCOPED_TRACE(name);
    Env env = HostEnv();
    env["PLUGIN_CLIENT_CERT"] = cert.cert_pem;
    Plugin p(env);
    auto fields = Split(p.ReadLine());
    ASSERT_EQ(fields.size(), 6u);
    std::string server_pem = CertPemFromHandshake(fields[5]);
    ASSERT_FALSE(server_pem.empty());
    EXPECT_EQ(HealthStatus(Connect(fields[3], server_pem, &cert)), -1);
    ::kill(p.pid(), SIGKILL);
    p.Wait();
  }
}

TEST(ServeProcess, UnparsableClientCertTrustsNothing) {
  auto client = GenerateCertificate(KeyCurve::kP521);
  Env env = HostEnv();
  env["PLUGIN_CLIENT_CERT"] = "not a certificate";
  Plugin p(env);
  auto fields = Split(p.ReadLine());
  ASSERT_EQ(fields.size(), 6u);
  std::string server_pem = CertPemFromHandshake(fields[5]);
  ASSERT_FALSE(server_pem.empty());
  EXPECT_EQ(HealthStatus(Connect(fields[3], server_pem, &*client)), -1);
  ::kill(p.pid(), SIGKILL);
  p.Wait();
  EXPECT_NE(p.stderr_text().find("client cert provided but failed to parse"), std::string::npos);
}

}  // namespace
}  // namespace tfsdk::serve
