// The framework's own gRPC server, run in this process on a loopback
// listener and spoken to by the real gRPC C++ client (plaintext and mutual
// TLS): statuses, messages far larger than the HTTP/2 windows, concurrent
// calls, streams, shutdown, and clients that vanish in the middle of a call.
#include <arpa/inet.h>
#include <grpc/grpc.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/grpc_broker.grpc.pb.h"
#include "proto/grpc_stdio.grpc.pb.h"
#include "tfsdk/serve/certificate.h"
#include "tfsdk/serve/health.pb.h"
#include "tfsdk/serve/rpc/server.h"
#include "tfsdk/serve/start_thread.h"
#include "tfsdk/serve/tls.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of live heap bytes (its allocator keeps no
// malloc statistics).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace tfsdk::serve::rpc {
namespace {

using namespace std::chrono_literals;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// Bounds that only turn a hang into a failure; nothing is timed. Handlers
// give up later than clients, so a client sees the failure first.
constexpr auto kCallLimit = 30s;
constexpr auto kHandlerLimit = 60s;

constexpr size_t kMiB = 1024 * 1024;

// The gRPC library stays initialised for the whole run; otherwise it shuts
// down each time a test's last channel goes, which may wait seconds on its
// timers.
[[maybe_unused]] const bool kGrpcKept = [] {
  grpc_init();
  return true;
}();

// A count that handlers and the test wait on.
class Tally {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  // True once the count reached `n` (false only when something hangs).
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kHandlerLimit, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Bytes that differ from position to position, so a lost, doubled or moved
// chunk shows.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The same as text (for proto3 string fields).
std::string Letters(size_t size, uint32_t seed) {
  std::string out = Pattern(size, seed);
  for (char& c : out) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  return out;
}

// The server certificate and a client certificate it trusts.
struct TlsSetup {
  std::unique_ptr<TlsServerContext> context;
  std::string server_pem;
  Certificate client;
};

std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::unique_ptr<TlsSetup> MakeTls() {
  auto setup = std::make_unique<TlsSetup>();
  Result<OwnCertificate> own = GenerateOwnCertificate();
  Result<Certificate> client = GenerateCertificate(KeyCurve::kP521);
  if (!own.ok() || !client.ok()) return nullptr;
  Result<std::vector<std::string>> trusted = ReadCertificateDers(client->cert_pem);
  if (!trusted.ok()) return nullptr;
  auto context = TlsServerContext::Create(*own, *trusted);
  if (!context.ok()) return nullptr;
  setup->context = std::move(context).value();
  setup->server_pem = PemOf(own->cert.get());
  setup->client = std::move(client).value();
  return setup;
}

// An rpc::Server behind a loopback listener of our own, accepting the way
// the plug-in does (non-blocking sockets, no Nagle delay).
class TestServer {
 public:
  explicit TestServer(MethodTable methods, bool tls = false, ServerOptions options = {})
      : server_(std::make_unique<Server>(std::move(methods), options)) {
    ::signal(SIGPIPE, SIG_IGN);  // as in the plug-in: a closed peer is an error value
    if (tls) {
      tls_ = MakeTls();
      EXPECT_NE(tls_, nullptr);
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    accept_thread_.join();
    server_.reset();
    ::close(listen_fd_);
    ::close(stop_fd_);
  }

  Server& server() { return *server_; }
  const TlsSetup* tls() const { return tls_.get(); }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

  // A channel of its own (no connection shared with other channels), with
  // no limit on the size of replies.
  std::shared_ptr<grpc::Channel> Connect() const {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    if (tls_ == nullptr) {
      return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
    }
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = tls_->server_pem;
    opts.pem_private_key = tls_->client.key_pem;
    opts.pem_cert_chain = tls_->client.cert_pem;
    args.SetSslTargetNameOverride("localhost");
    return grpc::CreateCustomChannel(address, grpc::SslCredentials(opts), args);
  }

 private:
  void AcceptLoop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      server_->ServeConnection(fd, tls_ == nullptr ? nullptr : tls_->context->get());
    }
  }

  std::unique_ptr<TlsSetup> tls_;  // outlives the server
  std::unique_ptr<Server> server_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
};

std::unique_ptr<grpc::ClientContext> ClientContext() {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + kCallLimit);
  return ctx;
}

struct Reply {
  grpc::StatusCode code;
  std::string message;
  std::string bytes;
};

// One unary call with raw bytes, started at construction.
class UnaryCall {
 public:
  UnaryCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
            const std::string& request)
      : stub_(channel), ctx_(ClientContext()) {
    grpc::Slice slice(request);
    request_ = grpc::ByteBuffer(&slice, 1);
    stub_.UnaryCall(ctx_.get(), path, grpc::StubOptions(), &request_, &response_,
                    [this](grpc::Status s) { done_.set_value(std::move(s)); });
  }
  ~UnaryCall() {
    if (result_.valid()) result_.wait();
  }

  Reply Get() {
    const grpc::Status status = result_.get();
    Reply r{status.error_code(), status.error_message(), ""};
    std::vector<grpc::Slice> slices;
    if (status.ok()) response_.Dump(&slices);
    for (const grpc::Slice& s : slices) {
      r.bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return r;
  }

 private:
  grpc::GenericStub stub_;
  std::unique_ptr<grpc::ClientContext> ctx_;
  grpc::ByteBuffer request_, response_;
  std::promise<grpc::Status> done_;
  std::future<grpc::Status> result_ = done_.get_future();
};

Reply Call(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
           const std::string& request) {
  return UnaryCall(channel, path, request).Get();
}

constexpr const char* kCheck = "/grpc.health.v1.Health/Check";
constexpr const char* kStdio = "/plugin.GRPCStdio/StreamStdio";
constexpr const char* kBroker = "/plugin.GRPCBroker/StartStream";

std::string CheckRequest(const std::string& service) {
  HealthCheckRequest request;
  request.set_service(service);
  return request.SerializeAsString();
}

// Health: "plugin" serves, "idle" answers the empty message, anything else
// is an error that quotes the name (an empty name: no message at all).
Method HealthCheck() {
  return UnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      [](const HealthCheckRequest& request, HealthCheckResponse* reply) {
        if (request.service().empty()) return Status{Code::kInvalidArgument, ""};
        if (request.service() == "idle") return Status::Ok();
        if (request.service() != "plugin") {
          return Status{Code::kNotFound, "no service \"" + request.service() + "\""};
        }
        reply->set_status(HealthCheckResponse::SERVING);
        return Status::Ok();
      });
}

Method RawUnary(Method::Unary handler, Dispatch dispatch = Dispatch::kPool) {
  Method m;
  m.unary = std::move(handler);
  m.runs_inline = dispatch == Dispatch::kInline;
  return m;
}

Method RawStreaming(Method::Streaming handler) {
  Method m;
  m.streaming = std::move(handler);
  return m;
}

// A unary method that waits until the test releases it, then answers
// "late", or as many bytes as the request asks for.
Method Blocked(Tally* started, Tally* release) {
  return RawUnary([started, release](const std::string& request, std::string* reply) {
    started->Add();
    if (!release->WaitFor(1)) return Status{Code::kInternal, "never released"};
    *reply = request.empty() ? "late" : Pattern(std::stoul(request), 5);
    return Status::Ok();
  });
}

// A server stream that writes one message, then waits for the call to end.
Method WaitsForTheEnd(Tally* ended) {
  return ServerStreamingMethod<plugin::Empty, plugin::StdioData>(
      [ended](const plugin::Empty&, Writer<plugin::StdioData>& writer) {
        plugin::StdioData first;
        first.set_data("first");
        writer.Write(first);
        while (!writer.IsCancelled()) std::this_thread::sleep_for(1ms);
        ended->Add();
        return Status::Ok();
      });
}

const bool kTransports[] = {false, true};  // plaintext, mutual TLS

std::string TransportName(bool tls) {
  return tls ? "mutual TLS" : "plaintext";
}

TEST(RpcServer, UnaryStatusesArriveExactlyOverBothTransports) {
  struct Case {
    const char* path;
    std::string service;
    grpc::StatusCode code;
    std::string message;
    HealthCheckResponse::ServingStatus serving;
  };
  const Case cases[] = {
      {kCheck, "plugin", grpc::OK, "", HealthCheckResponse::SERVING},
      {kCheck, "idle", grpc::OK, "", HealthCheckResponse::UNKNOWN},  // empty reply message
      // Percent-encoded on the wire: '%' itself, "%41" that must not turn
      // into "A", non-ASCII text, control characters.
      {kCheck, "grüße 100% — ✓ %41%\ttab\nline", grpc::NOT_FOUND,
       "no service \"grüße 100% — ✓ %41%\ttab\nline\"", HealthCheckResponse::UNKNOWN},
      {kCheck, "", grpc::INVALID_ARGUMENT, "", HealthCheckResponse::UNKNOWN},
      {"/grpc.health.v1.Health/Missing", "plugin", grpc::UNIMPLEMENTED,
       "unknown method /grpc.health.v1.Health/Missing", HealthCheckResponse::UNKNOWN},
  };
  for (const bool tls : kTransports) {
    TestServer server({{kCheck, HealthCheck()}}, tls);
    auto channel = server.Connect();
    for (const Case& c : cases) {
      SCOPED_TRACE(TransportName(tls) + ": " + c.path + " " + c.service);
      const Reply r = Call(channel, c.path, CheckRequest(c.service));
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.message, c.message);
      HealthCheckResponse reply;
      EXPECT_TRUE(reply.ParseFromString(r.bytes));
      EXPECT_EQ(reply.status(), c.serving);
    }
    EXPECT_EQ(server.accepted(), 1);
  }
}

// Several MiB at once, over the 4 MiB stream window, the 16 MiB connection
// window (several calls on one connection) and the 16 KiB frames.
struct BulkCase {
  int calls;
  size_t bytes;
};
const BulkCase kBulkCases[] = {{1, 9 * kMiB}, {4, 5 * kMiB}};

std::string Digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

ServerOptions BulkOptions() {
  ServerOptions options;
  options.max_message_bytes = 64 * kMiB;
  return options;
}

TEST(RpcServer, LargeRequestsArriveIntact) {
  MethodTable methods = {
      {"/test.Bulk/Digest", RawUnary([](const std::string& in, std::string* out) {
         *out = Digest(in);
         return Status::Ok();
       })}};
  for (const bool tls : kTransports) {
    TestServer server(methods, tls, BulkOptions());
    auto channel = server.Connect();
    for (const BulkCase& c : kBulkCases) {
      SCOPED_TRACE(TransportName(tls) + ": " + std::to_string(c.calls) + " calls");
      std::vector<std::string> requests;
      std::vector<std::unique_ptr<UnaryCall>> calls;
      for (int i = 0; i < c.calls; ++i) {
        requests.push_back(Pattern(c.bytes + static_cast<size_t>(i), i + 1));
        calls.push_back(std::make_unique<UnaryCall>(channel, "/test.Bulk/Digest", requests.back()));
      }
      for (int i = 0; i < c.calls; ++i) {
        const Reply r = calls[i]->Get();
        EXPECT_EQ(r.code, grpc::OK) << r.message;
        EXPECT_EQ(r.bytes, Digest(requests[i])) << "call " << i;
      }
    }
  }
}

TEST(RpcServer, LargeRepliesArriveIntact) {
  // The request: the size and seed of the reply.
  MethodTable methods = {{"/test.Bulk/Make", RawUnary([](const std::string& in, std::string* out) {
                            const size_t colon = in.find(':');
                            *out = Pattern(std::stoul(in.substr(0, colon)),
                                           static_cast<uint32_t>(std::stoul(in.substr(colon + 1))));
                            return Status::Ok();
                          })}};
  for (const bool tls : kTransports) {
    TestServer server(methods, tls, BulkOptions());
    auto channel = server.Connect();
    for (const BulkCase& c : kBulkCases) {
      SCOPED_TRACE(TransportName(tls) + ": " + std::to_string(c.calls) + " calls");
      std::vector<std::unique_ptr<UnaryCall>> calls;
      for (int i = 0; i < c.calls; ++i) {
        const std::string request =
            std::to_string(c.bytes + static_cast<size_t>(i)) + ":" + std::to_string(i + 1);
        calls.push_back(std::make_unique<UnaryCall>(channel, "/test.Bulk/Make", request));
      }
      for (int i = 0; i < c.calls; ++i) {
        const Reply r = calls[i]->Get();
        ASSERT_EQ(r.code, grpc::OK) << r.message;
        EXPECT_EQ(r.bytes.size(), c.bytes + static_cast<size_t>(i));
        EXPECT_TRUE(r.bytes == Pattern(c.bytes + static_cast<size_t>(i), i + 1))
            << "call " << i << ": the reply differs";
      }
    }
  }
}

// A request over the limit is refused while the client is still sending it;
// the same connection then serves the next call.
TEST(RpcServer, RequestOverTheLimitIsResourceExhaustedAndTheConnectionGoesOn) {
  struct Case {
    size_t bytes;
    grpc::StatusCode code;
  };
  const Case cases[] = {
      {kMiB, grpc::OK},
      {kMiB + 1, grpc::RESOURCE_EXHAUSTED},
      {12 * kMiB, grpc::RESOURCE_EXHAUSTED},  // far past the windows
      {0, grpc::OK},
  };
  ServerOptions options;
  options.max_message_bytes = kMiB;
  for (const bool tls : kTransports) {
    Tally echo_ended;
    MethodTable methods = {
        {kCheck, HealthCheck()},
        {"/test.Bulk/Size", RawUnary([](const std::string& in, std::string* out) {
           *out = std::to_string(in.size());
           return Status::Ok();
         })},
        {kBroker, RawStreaming([&](Stream& stream) {
           std::string in;
           while (stream.Read(&in) && stream.Write(in)) {
           }
           echo_ended.Add();
           return Status::Ok();
         })}};
    TestServer server(std::move(methods), tls, options);
    auto channel = server.Connect();
    for (const Case& c : cases) {
      SCOPED_TRACE(TransportName(tls) + ": " + std::to_string(c.bytes) + " bytes");
      const Reply r = Call(channel, "/test.Bulk/Size", Pattern(c.bytes, 7));
      EXPECT_EQ(r.code, c.code) << r.message;
      if (c.code == grpc::OK) {
        EXPECT_EQ(r.bytes, std::to_string(c.bytes));
      }
      EXPECT_EQ(Call(channel, kCheck, CheckRequest("plugin")).code, grpc::OK);
    }
    // In a stream: the client gets the status, the handler's Read ends.
    SCOPED_TRACE(TransportName(tls) + ": in a stream");
    auto ctx = ClientContext();
    auto stream = plugin::GRPCBroker::NewStub(channel)->StartStream(ctx.get());
    plugin::ConnInfo small, big, got;
    small.set_network("small");
    big.set_address(Letters(kMiB, 3));  // over the limit with its field header
    ASSERT_TRUE(stream->Write(small));
    ASSERT_TRUE(stream->Read(&got));
    EXPECT_EQ(got.network(), "small");
    stream->Write(big);  // may fail once the server has answered
    while (stream->Read(&got)) {
    }
    EXPECT_EQ(stream->Finish().error_code(), grpc::RESOURCE_EXHAUSTED);
    EXPECT_TRUE(echo_ended.WaitFor(1));
    EXPECT_EQ(Call(channel, kCheck, CheckRequest("plugin")).code, grpc::OK);
    EXPECT_EQ(server.accepted(), 1);
  }
}

// Each handler waits until all have started: they can only finish if the
// server runs them all at the same time (over two connections, which share
// the call threads).
TEST(RpcServer, ManyConcurrentCallsRunAtOnce) {
  constexpr int kCalls = 40;
  Tally started;
  MethodTable methods = {{"/test.Wait/All", RawUnary([&](const std::string& in, std::string* out) {
                            started.Add();
                            if (!started.WaitFor(kCalls)) {
                              return Status{Code::kInternal, "the calls did not run together"};
                            }
                            *out = in;
                            return Status::Ok();
                          })}};
  TestServer server(std::move(methods));
  const std::shared_ptr<grpc::Channel> channels[] = {server.Connect(), server.Connect()};
  std::vector<std::unique_ptr<UnaryCall>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(
        std::make_unique<UnaryCall>(channels[i % 2], "/test.Wait/All", std::to_string(i)));
  }
  for (int i = 0; i < kCalls; ++i) {
    const Reply r = calls[i]->Get();
    EXPECT_EQ(r.code, grpc::OK) << r.message;
    EXPECT_EQ(r.bytes, std::to_string(i));
  }
  EXPECT_EQ(server.accepted(), 2);
}

TEST(RpcServer, InlineMethodAnswersWhilePoolCallsAreBlocked) {
  Tally started, release;
  MethodTable methods = {{"/test.Wait/Blocked", Blocked(&started, &release)},
                         {"/test.Inline/Now", RawUnary(
                                                  [](const std::string& in, std::string* out) {
                                                    *out = "inline " + in;
                                                    return Status::Ok();
                                                  },
                                                  Dispatch::kInline)}};
  TestServer server(std::move(methods));
  auto channel = server.Connect();
  std::vector<std::unique_ptr<UnaryCall>> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(std::make_unique<UnaryCall>(channel, "/test.Wait/Blocked", ""));
  }
  ASSERT_TRUE(started.WaitFor(3));
  for (int i = 0; i < 3; ++i) {
    const Reply r = Call(channel, "/test.Inline/Now", std::to_string(i));
    EXPECT_EQ(r.code, grpc::OK) << r.message;
    EXPECT_EQ(r.bytes, "inline " + std::to_string(i));
  }
  release.Add();
  for (auto& call : blocked) EXPECT_EQ(call->Get().bytes, "late");
}

std::string StdioLine(int i) {
  // Every 50th message is larger than a frame.
  return i % 50 == 49 ? Pattern(100 * 1024, static_cast<uint32_t>(i)) : "line " + std::to_string(i);
}

TEST(RpcServer, ServerStreamMessagesArriveInOrderBeforeTheStatus) {
  struct Case {
    int count;
    Status end;
  };
  const Case cases[] = {
      {500, Status::Ok()},
      {3, Status{Code::kUnavailable, "stopped after 3 — 100%"}},
      {0, Status::Ok()},
      {0, Status{Code::kInternal, "nothing to say"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " messages, then " + c.end.message);
    TestServer server({{kStdio, ServerStreamingMethod<plugin::Empty, plugin::StdioData>(
                                    [&](const plugin::Empty&, Writer<plugin::StdioData>& writer) {
                                      for (int i = 0; i < c.count; ++i) {
                                        plugin::StdioData m;
                                        m.set_channel(plugin::StdioData::STDOUT);
                                        m.set_data(StdioLine(i));
                                        if (!writer.Write(m)) return Status{Code::kCancelled, ""};
                                      }
                                      return c.end;
                                    })}});
    auto stub = plugin::GRPCStdio::NewStub(server.Connect());
    auto ctx = ClientContext();
    auto reader = stub->StreamStdio(ctx.get(), plugin::Empty());
    plugin::StdioData m;
    int n = 0;
    while (reader->Read(&m)) {
      EXPECT_EQ(m.data(), StdioLine(n)) << "message " << n;
      ++n;
    }
    const grpc::Status status = reader->Finish();
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(static_cast<int>(status.error_code()), static_cast<int>(c.end.code));
    EXPECT_EQ(status.error_message(), c.end.message);
  }
}

// The client cancels a server stream; a handler that writes sees Write
// fail, one that only watches sees IsCancelled, and both end.
TEST(RpcServer, CancelledStreamEndsItsHandler) {
  for (const bool writes : {true, false}) {
    SCOPED_TRACE(writes ? "writing handler" : "watching handler");
    Tally ended;
    std::atomic<bool> saw_cancel{false};
    TestServer server({{kStdio, ServerStreamingMethod<plugin::Empty, plugin::StdioData>(
                                    [&](const plugin::Empty&, Writer<plugin::StdioData>& writer) {
                                      plugin::StdioData m;
                                      m.set_data("tick");
                                      bool wrote = writer.Write(m);
                                      while (wrote && !writer.IsCancelled()) {
                                        std::this_thread::sleep_for(1ms);  // pacing only
                                        if (writes) wrote = writer.Write(m);
                                      }
                                      saw_cancel = writer.IsCancelled() && !writer.Write(m);
                                      ended.Add();
                                      return Status::Ok();
                                    })}});
    auto stub = plugin::GRPCStdio::NewStub(server.Connect());
    auto ctx = ClientContext();
    auto reader = stub->StreamStdio(ctx.get(), plugin::Empty());
    plugin::StdioData m;
    ASSERT_TRUE(reader->Read(&m));
    EXPECT_EQ(m.data(), "tick");
    ctx->TryCancel();
    while (reader->Read(&m)) {
    }
    EXPECT_EQ(reader->Finish().error_code(), grpc::CANCELLED);
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_TRUE(saw_cancel);
  }
}

// The request side of a bidirectional stream: every message the client
// sends is read, in order, until the client's WritesDone, whether the
// client waits for each answer or sends everything first.
TEST(RpcServer, BidirectionalStreamReadsUntilWritesDone) {
  MethodTable methods = {{kBroker, RawStreaming([](Stream& stream) {
                            std::string in;
                            uint32_t count = 0;
                            while (stream.Read(&in)) {
                              plugin::ConnInfo info;
                              if (!info.ParseFromString(in)) return Status{Code::kInternal, "bad"};
                              info.set_service_id(info.service_id() + 1000);
                              if (!stream.Write(info.SerializeAsString())) {
                                return Status{Code::kCancelled, ""};
                              }
                              ++count;
                            }
                            plugin::ConnInfo done;
                            done.set_network("done");
                            done.set_service_id(count);
                            stream.Write(done.SerializeAsString());
                            return Status::Ok();
                          })}};
  constexpr uint32_t kMessages = 100;
  auto message = [](uint32_t i) {
    plugin::ConnInfo info;
    info.set_service_id(i);
    info.set_address(i % 25 == 0 ? Letters(200 * 1024, i) : "addr " + std::to_string(i));
    return info;
  };
  for (const bool tls : kTransports) {
    TestServer server(methods, tls);
    auto stub = plugin::GRPCBroker::NewStub(server.Connect());
    for (const bool ping_pong : {true, false}) {
      SCOPED_TRACE(TransportName(tls) + (ping_pong ? ": ping-pong" : ": all at once"));
      auto ctx = ClientContext();
      auto stream = stub->StartStream(ctx.get());
      plugin::ConnInfo got;
      for (uint32_t i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(stream->Write(message(i)));
        if (ping_pong) {
          ASSERT_TRUE(stream->Read(&got));
          EXPECT_EQ(got.service_id(), i + 1000);
          EXPECT_EQ(got.address(), message(i).address());
        }
      }
      ASSERT_TRUE(stream->WritesDone());
      for (uint32_t i = 0; !ping_pong && i < kMessages; ++i) {
        ASSERT_TRUE(stream->Read(&got));
        EXPECT_EQ(got.service_id(), i + 1000);
        EXPECT_EQ(got.address(), message(i).address());
      }
      ASSERT_TRUE(stream->Read(&got));
      EXPECT_EQ(got.network(), "done");
      EXPECT_EQ(got.service_id(), kMessages);
      EXPECT_FALSE(stream->Read(&got));
      const grpc::Status status = stream->Finish();
      EXPECT_TRUE(status.ok()) << status.error_message();
    }
  }
}

// Shutdown tells the client first (GOAWAY: the channel leaves READY), then
// waits for the unary call in flight, whose reply must still arrive.
void ExpectReplyThroughShutdown(bool tls, size_t reply_bytes) {
  Tally started, release;
  TestServer server({{"/test.Wait/Blocked", Blocked(&started, &release)}}, tls);
  auto channel = server.Connect();
  UnaryCall call(channel, "/test.Wait/Blocked",
                 reply_bytes == 0 ? "" : std::to_string(reply_bytes));
  ASSERT_TRUE(started.WaitFor(1));
  ASSERT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
  std::thread shutdown([&] { server.server().Shutdown(kHandlerLimit); });
  const bool told = channel->WaitForStateChange(GRPC_CHANNEL_READY,
                                                std::chrono::system_clock::now() + kCallLimit);
  release.Add();
  const Reply r = call.Get();
  shutdown.join();
  ASSERT_TRUE(told);
  EXPECT_EQ(r.code, grpc::OK) << r.message;
  EXPECT_TRUE(r.bytes == (reply_bytes == 0 ? "late" : Pattern(reply_bytes, 5)))
      << r.bytes.size() << " bytes arrived";
}

// Repeated: the reply races the end of the connection.
TEST(RpcServer, ShutdownLetsTheUnaryCallInFlightAnswer) {
  for (const bool tls : kTransports) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(TransportName(tls) + ", round " + std::to_string(round));
      ExpectReplyThroughShutdown(tls, 0);
    }
  }
}

// A reply far larger than the host's flow-control window is still on its
// way when the handler returns: the connection stays until it is out, and
// its end does not reset what the host has not read yet.
TEST(RpcServer, ShutdownLetsALargeReplyInFlightArrive) {
  for (const bool tls : kTransports) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(TransportName(tls) + ", round " + std::to_string(round));
      ExpectReplyThroughShutdown(tls, 6 * kMiB);
    }
  }
}

// A handler still running when the grace is over: Shutdown ends the
// connection anyway (the client sees UNAVAILABLE), and the handler's late
// Finish goes nowhere.
TEST(RpcServer, ShutdownEndsAUnaryCallThatOutlivesTheGrace) {
  for (const bool tls : kTransports) {
    SCOPED_TRACE(TransportName(tls));
    Tally started, release;
    TestServer server({{"/test.Wait/Blocked", Blocked(&started, &release)}}, tls);
    UnaryCall call(server.Connect(), "/test.Wait/Blocked", "");
    ASSERT_TRUE(started.WaitFor(1));
    server.server().Shutdown(10ms);
    EXPECT_EQ(call.Get().code, grpc::UNAVAILABLE);
    release.Add();
  }
}

// Streams are not waited for: Shutdown ends them (the handler sees the end
// and returns), and afterwards a new connection is closed at once.
TEST(RpcServer, ShutdownEndsOpenStreamsAndRefusesNewConnections) {
  for (const bool tls : kTransports) {
    SCOPED_TRACE(TransportName(tls));
    Tally ended;
    std::atomic<bool> read_failed{false};
    MethodTable methods = {{kCheck, HealthCheck()},
                           {kStdio, WaitsForTheEnd(&ended)},
                           {kBroker, RawStreaming([&](Stream& stream) {
                              std::string in;
                              plugin::ConnInfo ready;
                              ready.set_network("ready");
                              stream.Write(ready.SerializeAsString());
                              read_failed = !stream.Read(&in);
                              ended.Add();
                              return Status::Ok();
                            })}};
    TestServer server(std::move(methods), tls);
    auto channel = server.Connect();
    auto stdio_ctx = ClientContext();
    auto stdio = plugin::GRPCStdio::NewStub(channel)->StreamStdio(stdio_ctx.get(), {});
    auto broker_ctx = ClientContext();
    auto broker = plugin::GRPCBroker::NewStub(channel)->StartStream(broker_ctx.get());
    plugin::StdioData data;
    ASSERT_TRUE(stdio->Read(&data));
    plugin::ConnInfo info;
    ASSERT_TRUE(broker->Read(&info));

    server.server().Shutdown(1s);

    EXPECT_FALSE(stdio->Read(&data));
    EXPECT_FALSE(stdio->Finish().ok());
    EXPECT_FALSE(broker->Read(&info));
    EXPECT_FALSE(broker->Finish().ok());
    ASSERT_TRUE(ended.WaitFor(2));
    EXPECT_TRUE(read_failed);
    for (const auto& next : {channel, server.Connect()}) {
      EXPECT_EQ(Call(next, kCheck, CheckRequest("plugin")).code, grpc::UNAVAILABLE);
    }
  }
}

// True once `condition` holds (false only when something hangs).
bool Eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + kHandlerLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A stream that holds no thread: whoever keeps it writes and ends it from
// any thread; it ends with the first End, the client's cancel or the
// connection. The client's own messages are dropped.
TEST(RpcServer, AttachedStreamIsWrittenAndEndedFromAnyThread) {
  enum class Ending { kEnd, kClientCancels, kShutdown };
  const std::pair<Ending, const char*> endings[] = {{Ending::kEnd, "ended"},
                                                    {Ending::kClientCancels, "cancelled"},
                                                    {Ending::kShutdown, "shut down"}};
  for (const auto& [ending, name] : endings) {
    SCOPED_TRACE(name);
    std::mutex mu;
    std::shared_ptr<OpenStream> held;
    Tally attached;
    Method method;
    method.attach = [&](std::shared_ptr<OpenStream> stream) {
      std::lock_guard<std::mutex> lock(mu);
      held = std::move(stream);
      attached.Add();
    };
    TestServer server({{kBroker, method}});
    auto ctx = ClientContext();
    auto client = plugin::GRPCBroker::NewStub(server.Connect())->StartStream(ctx.get());
    plugin::ConnInfo info;
    info.set_network("dropped");
    ASSERT_TRUE(client->Write(info));
    ASSERT_TRUE(attached.WaitFor(1));
    std::shared_ptr<OpenStream> stream;
    {
      std::lock_guard<std::mutex> lock(mu);
      stream = held;
    }
    std::thread writer([&] {
      for (uint32_t i = 0; i < 3; ++i) {
        plugin::ConnInfo m;
        m.set_service_id(i);
        if (i == 1) m.set_address(Letters(2 * kMiB, i));  // more than the socket takes at once
        EXPECT_TRUE(stream->Write(m.SerializeAsString()));
      }
    });
    writer.join();
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(client->Read(&info));
      EXPECT_EQ(info.service_id(), i);
      EXPECT_EQ(info.address().size(), i == 1 ? 2 * kMiB : 0);
    }
    EXPECT_FALSE(stream->IsCancelled());
    grpc::Status status;
    switch (ending) {
      case Ending::kEnd:
        std::thread([&] { stream->End(Status{Code::kUnavailable, "done ✓ 100%"}); }).join();
        stream->End(Status::Ok());  // only the first counts
        EXPECT_FALSE(client->Read(&info));
        status = client->Finish();
        EXPECT_EQ(status.error_code(), grpc::UNAVAILABLE);
        EXPECT_EQ(status.error_message(), "done ✓ 100%");
        break;
      case Ending::kClientCancels:
        ctx->TryCancel();
        EXPECT_EQ(client->Finish().error_code(), grpc::CANCELLED);
        EXPECT_TRUE(Eventually([&] { return stream->IsCancelled(); }));
        break;
      case Ending::kShutdown:
        server.server().Shutdown(1s);
        EXPECT_TRUE(stream->IsCancelled());
        EXPECT_FALSE(client->Finish().ok());
        break;
    }
    EXPECT_FALSE(stream->Write("late"));
  }
}

// A bare HTTP/2 client on a plain socket: the preface, SETTINGS, and one
// request per (stream, path, message), each ending its side of the stream.
int RawRequests(uint16_t port, const std::vector<std::pair<std::string, std::string>>& calls) {
  auto frame = [](std::string* out, uint8_t type, uint8_t flags, uint32_t stream,
                  const std::string& payload) {
    const size_t n = payload.size();
    const char header[9] = {static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8),
                            static_cast<char>(n),
                            static_cast<char>(type),
                            static_cast<char>(flags),
                            static_cast<char>(stream >> 24),
                            static_cast<char>(stream >> 16),
                            static_cast<char>(stream >> 8),
                            static_cast<char>(stream)};
    out->append(header, sizeof header);
    out->append(payload);
  };
  // HPACK without Huffman: each string is its length (under 127) and bytes.
  auto str = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
  std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  frame(&out, 0x4, 0, 0, "");  // SETTINGS
  uint32_t stream = 1;
  for (const auto& [path, message] : calls) {
    std::string headers = "\x83\x86";      // :method POST, :scheme http (static table)
    headers += "\x01" + str("localhost");  // :authority
    headers += "\x04" + str(path);         // :path
    headers += std::string("\x0f\x10") + str("application/grpc");  // content-type
    headers += std::string(1, '\0') + str("te") + str("trailers");
    frame(&out, 0x1, 0x4, stream, headers);  // HEADERS, END_HEADERS
    std::string body(5, '\0');
    body[4] = static_cast<char>(message.size());    // messages here are under 256 bytes
    frame(&out, 0x0, 0x1, stream, body + message);  // DATA, END_STREAM
    stream += 2;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  return fd;
}

// A client that goes away mid-call (a closed or a reset connection): the
// stream's handler sees the end, the unary handler's later Finish goes
// nowhere, and the server goes on serving new connections.
TEST(RpcServer, ClientThatDisconnectsMidCallLeavesTheServerServing) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "connection reset" : "connection closed");
    Tally started, release, ended;
    TestServer server({{kCheck, HealthCheck()},
                       {kStdio, WaitsForTheEnd(&ended)},
                       {"/test.Wait/Blocked", Blocked(&started, &release)}});
    const int fd = RawRequests(server.port(), {{kStdio, ""}, {"/test.Wait/Blocked", ""}});
    ASSERT_TRUE(started.WaitFor(1));
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
    // The stream's handler has seen the connection end before the unary
    // handler finishes.
    ASSERT_TRUE(ended.WaitFor(1));
    release.Add();
    EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::OK);
    EXPECT_EQ(server.accepted(), 2);
  }
}

// ---- Hostile and broken peers, with HTTP/2 frames written by hand ----

constexpr uint8_t kDataFrame = 0x0, kHeadersFrame = 0x1, kSettingsFrame = 0x4, kPingFrame = 0x6,
                  kWindowUpdateFrame = 0x8;
constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string FrameBytes(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  const size_t n = payload.size();
  std::string out = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                     static_cast<char>(type), static_cast<char>(flags)};
  return out + Be32(stream & 0x7fffffff) + payload;
}

std::string Setting(uint16_t id, uint32_t value) {
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + Be32(value);
}

// The client preface with these settings (payload of SETTINGS).
std::string Preface(const std::string& settings) {
  return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + FrameBytes(kSettingsFrame, 0, 0, settings);
}

// One unary request on `stream`: HEADERS (HPACK without Huffman or
// indexing), then its one message in a DATA frame that ends the stream.
std::string RequestFrames(uint32_t stream, const std::string& path, const std::string& message) {
  auto str = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
  std::string headers = "\x83\x86";      // :method POST, :scheme http (static table)
  headers += "\x01" + str("localhost");  // :authority
  headers += "\x04" + str(path);         // :path
  headers += std::string("\x0f\x10") + str("application/grpc");  // content-type
  headers += std::string(1, '\0') + str("te") + str("trailers");
  std::string body = std::string(1, '\0') + Be32(static_cast<uint32_t>(message.size())) + message;
  return FrameBytes(kHeadersFrame, kEndHeaders, stream, headers) +
         FrameBytes(kDataFrame, kEndStream, stream, body);
}

// Takes one whole frame off the front of `buffer`.
bool NextFrame(std::string* buffer, Frame* frame) {
  if (buffer->size() < 9) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer->data());
  const size_t n = (size_t{b[0]} << 16) | (size_t{b[1]} << 8) | b[2];
  if (buffer->size() < 9 + n) return false;
  frame->type = b[3];
  frame->flags = b[4];
  frame->stream =
      ((uint32_t{b[5]} << 24) | (uint32_t{b[6]} << 16) | (uint32_t{b[7]} << 8) | b[8]) & 0x7fffffff;
  frame->payload = buffer->substr(9, n);
  buffer->erase(0, 9 + n);
  return true;
}

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Appends what arrives next on `fd`; false once it has ended (or nothing
// came within the call limit).
bool ReceiveSome(int fd, std::string* out) {
  pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kCallLimit).count())) <= 0) {
    return false;
  }
  char buf[64 * 1024];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  out->append(buf, static_cast<size_t>(n));
  return true;
}

// A plaintext HTTP/2 peer that sends exactly what the test gives it and
// acknowledges the server's settings, nothing more.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port) : fd_(ConnectTo(port)) {}
  ~RawPeer() { ::close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next frame; false once the connection has ended.
  bool Read(Frame* frame) {
    while (!NextFrame(&in_, frame)) {
      if (!ReceiveSome(fd_, &in_)) return false;
    }
    if (frame->type == kSettingsFrame && (frame->flags & kAck) == 0) {
      Send(FrameBytes(kSettingsFrame, kAck, 0, ""));
    }
    return true;
  }
  // Sends a PING and reads up to its acknowledgement: the server has then
  // taken in everything sent before it.
  bool Sync(std::vector<Frame>* seen = nullptr) {
    Send(FrameBytes(kPingFrame, 0, 0, "syncsync"));
    Frame f;
    while (Read(&f)) {
      if (f.type == kPingFrame && (f.flags & kAck) != 0) return true;
      if (seen != nullptr) seen->push_back(f);
    }
    return false;
  }
  // Reads until `streams` streams have ended; the reply bytes of each
  // (gRPC framing included) by stream ID.
  std::map<uint32_t, std::string> ReadReplies(size_t streams) {
    std::map<uint32_t, std::string> data;
    size_t ended = 0;
    Frame f;
    while (ended < streams && Read(&f)) {
      if (f.type == kDataFrame) data[f.stream] += f.payload;
      if ((f.type == kHeadersFrame || f.type == kDataFrame) && (f.flags & kEndStream) != 0) {
        data[f.stream];
        ++ended;
      }
    }
    return data;
  }

 private:
  int fd_;
  std::string in_;
};

int ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// A TLS client over memory BIOs, so the test decides which bytes go out in
// which send(): the host's certificate, TLS 1.3 (its Finished goes last),
// ALPN "h2".
class MemoryTlsClient {
 public:
  MemoryTlsClient(const TestServer& server) : fd_(ConnectTo(server.port())) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    const Certificate& client = server.tls()->client;
    BIO* pem = BIO_new_mem_buf(client.cert_pem.data(), static_cast<int>(client.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    BIO_free(pem);
    pem = BIO_new_mem_buf(client.key_pem.data(), static_cast<int>(client.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr);
    BIO_free(pem);
    EXPECT_EQ(SSL_CTX_use_certificate(ctx_, cert), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx_, key), 1);
    X509_free(cert);
    EVP_PKEY_free(key);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx_, kAlpn, sizeof kAlpn);
    ssl_ = SSL_new(ctx_);
    from_server_ = BIO_new(BIO_s_mem());
    to_server_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, from_server_, to_server_);
    SSL_set_connect_state(ssl_);
  }
  ~MemoryTlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  MemoryTlsClient(const MemoryTlsClient&) = delete;
  MemoryTlsClient& operator=(const MemoryTlsClient&) = delete;

  int fd() const { return fd_; }

  // Sends the ClientHello and reads the server's first flight.
  bool Hello() { return HandshakeStep() && Feed(); }
  // Completes the handshake, but keeps the last flight (with the Finished)
  // for the next Send.
  bool Handshake() {
    while (true) {
      const int r = SSL_do_handshake(ssl_);
      if (r == 1) return true;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      if (!SendOutput() || !Feed()) return false;
    }
  }
  // Encrypts `plain` and sends it with whatever is still unsent, in one send().
  bool Send(const std::string& plain) {
    return SSL_write(ssl_, plain.data(), static_cast<int>(plain.size())) ==
               static_cast<int>(plain.size()) &&
           SendOutput();
  }
  // Reads frames until `stream` has ended; its DATA payloads.
  std::optional<std::string> ReadReply(uint32_t stream) {
    std::string data;
    while (Feed()) {
      char buf[16 * 1024];
      int n;
      while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) plain_.append(buf, static_cast<size_t>(n));
      Frame f;
      while (NextFrame(&plain_, &f)) {
        if (f.stream != stream) continue;
        if (f.type == kDataFrame) data += f.payload;
        if ((f.flags & kEndStream) != 0) return data;
      }
    }
    return std::nullopt;
  }

 private:
  bool HandshakeStep() {
    const int r = SSL_do_handshake(ssl_);
    return r != 1 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ && SendOutput();
  }
  bool SendOutput() {
    char* data = nullptr;
    const long n = BIO_get_mem_data(to_server_, &data);
    const bool sent = n == 0 || ::send(fd_, data, static_cast<size_t>(n), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(n);
    (void)BIO_reset(to_server_);
    return sent;
  }
  bool Feed() {
    std::string bytes;
    if (!ReceiveSome(fd_, &bytes)) return false;
    BIO_write(from_server_, bytes.data(), static_cast<int>(bytes.size()));
    return true;
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* from_server_ = nullptr;  // owned by ssl_
  BIO* to_server_ = nullptr;
  std::string plain_;
};

bool AnswersPlugin(const std::optional<std::string>& reply) {
  HealthCheckResponse response;
  return reply && reply->size() >= 5 && response.ParseFromString(reply->substr(5)) &&
         response.status() == HealthCheckResponse::SERVING;
}

// The host's first request in the same TCP segment as its TLS Finished: its
// last handshake flight and first frames go out with one send(). OpenSSL
// reads them all with the handshake, so the socket has nothing more to
// announce; the request must be answered anyway.
TEST(RpcServer, RequestThatArrivesWithTheEndOfTheHandshakeIsAnswered) {
  TestServer server({{kCheck, HealthCheck()}}, true);
  ASSERT_NE(server.tls(), nullptr);
  MemoryTlsClient client(server);
  ASSERT_TRUE(client.Handshake());
  ASSERT_TRUE(client.Send(Preface("") + RequestFrames(1, kCheck, CheckRequest("plugin"))));
  EXPECT_TRUE(AnswersPlugin(client.ReadReply(1))) << "the request was not answered";
}

// More connections than may wait for their handshake: the silent ones make
// room, not a handshake under way.
TEST(RpcServer, SilentConnectionsMakeRoomForAHandshakeUnderWay) {
  constexpr int kStrangers = 5;
  ServerOptions options;
  options.max_pending_handshakes = 2;
  TestServer server({{kCheck, HealthCheck()}}, true, options);
  ASSERT_NE(server.tls(), nullptr);
  MemoryTlsClient host(server);
  ASSERT_TRUE(host.Hello());  // the server has its ClientHello
  std::vector<int> strangers;
  for (int i = 0; i < kStrangers; ++i) strangers.push_back(ConnectTo(server.port()));
  // All but the last stranger are closed, oldest first.
  for (int i = 0; i + 1 < kStrangers; ++i) {
    std::string got;
    EXPECT_FALSE(ReceiveSome(strangers[i], &got));
    pollfd p = {strangers[i], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "stranger " << i << " still waits";
  }
  ASSERT_TRUE(host.Handshake());
  ASSERT_TRUE(host.Send(Preface("") + RequestFrames(1, kCheck, CheckRequest("plugin"))));
  EXPECT_TRUE(AnswersPlugin(host.ReadReply(1)));
  for (int fd : strangers) ::close(fd);
}

// A thread the system refuses fails that one call (with a status that says
// so) or that one connection, and the server goes on. Refusals are
// injected where the server starts its threads.
TEST(RpcServer, RefusedThreadFailsOnlyItsCallOrConnection) {
  enum class Refused { kCallThread, kConnectionThread, kAnyThreadOfANewConnection };
  const std::pair<Refused, const char*> cases[] = {
      {Refused::kCallThread, "call thread"},
      {Refused::kConnectionThread, "connection thread"},
      {Refused::kAnyThreadOfANewConnection, "any thread of a new connection"}};
  for (const auto& [refused, name] : cases) {
    SCOPED_TRACE(name);
    std::atomic<int> refuse{0};  // starts still to refuse
    ServerOptions options;
    options.idle_call_threads = 0;  // every pool call starts a thread
    options.start_thread = [&](std::function<void()> body, std::thread* out) {
      if (refuse > 0) {
        --refuse;
        return Error::New("cannot start a thread: Resource temporarily unavailable");
      }
      return StartThread(std::move(body), out);
    };
    auto echo = [](const std::string& in, std::string* out) {
      *out = in;
      return Status::Ok();
    };
    TestServer server({{kCheck, HealthCheck()},
                       {"/test.Echo/Pool", RawUnary(echo)},
                       {"/test.Echo/Inline", RawUnary(echo, Dispatch::kInline)}},
                      false, options);
    auto channel = server.Connect();
    // Inline: no call thread is left that could take the next call.
    ASSERT_EQ(Call(channel, "/test.Echo/Inline", "before").bytes, "before");
    switch (refused) {
      case Refused::kCallThread: {
        refuse = 1;
        const Reply r = Call(channel, "/test.Echo/Pool", "refused");
        EXPECT_EQ(r.code, grpc::RESOURCE_EXHAUSTED);
        EXPECT_EQ(r.message, "cannot start a thread: Resource temporarily unavailable");
        EXPECT_EQ(Call(channel, "/test.Echo/Pool", "after").bytes, "after");
        break;
      }
      case Refused::kConnectionThread: {
        // A stranger keeps the handshake thread busy, so the next thread
        // started is the new connection's own.
        const int stranger = ConnectTo(server.port());
        ASSERT_TRUE(Eventually([&] { return server.accepted() == 2; }));
        refuse = 1;
        EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::UNAVAILABLE);
        EXPECT_EQ(refuse, 0);
        ::close(stranger);
        break;
      }
      case Refused::kAnyThreadOfANewConnection:
        refuse = 1000;
        EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::UNAVAILABLE);
        refuse = 0;
        break;
    }
    EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::OK);
    EXPECT_EQ(Call(channel, "/test.Echo/Pool", "still").bytes, "still");
  }
}

// Strangers that connect and say nothing hold no thread each, and the
// host's connection is served next to them.
TEST(RpcServer, StrangersSilentConnectionsHoldNoThreads) {
  constexpr int kStrangers = 150;
  for (const bool tls : kTransports) {
    SCOPED_TRACE(TransportName(tls));
    TestServer server({{kCheck, HealthCheck()}}, tls);
    const int before = ThreadCount();
    std::vector<int> strangers;
    for (int i = 0; i < kStrangers; ++i) strangers.push_back(ConnectTo(server.port()));
    ASSERT_TRUE(Eventually([&] { return server.accepted() == kStrangers; }));
    EXPECT_LE(ThreadCount() - before, 1) << "threads for strangers";  // the handshake thread
    EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::OK);
    for (int fd : strangers) ::close(fd);
  }
}

// A connection whose handshake stalls (nothing at all, or half a TLS
// record) is closed once its time is up.
TEST(RpcServer, StalledHandshakeIsTimedOut) {
  const std::pair<bool, std::string> cases[] = {
      {false, ""}, {true, ""}, {true, std::string("\x16\x03\x01\x02\x00\x01", 6)}};
  for (const auto& [tls, sent] : cases) {
    SCOPED_TRACE(TransportName(tls) + ", " + std::to_string(sent.size()) + " bytes sent");
    ServerOptions options;
    // Short, yet long enough for the real client's own handshake at the end
    // on a loaded or emulated machine, which the same limit applies to.
    options.handshake_timeout = 500ms;
    TestServer server({{kCheck, HealthCheck()}}, tls, options);
    const int fd = ConnectTo(server.port());
    if (!sent.empty()) ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    std::string got;
    while (ReceiveSome(fd, &got)) {
    }
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "still open";
    ::close(fd);
    EXPECT_EQ(Call(server.Connect(), kCheck, CheckRequest("plugin")).code, grpc::OK);
  }
}

// However many calls a peer sends at once, no more threads run them than
// the cap; the others wait for a thread and are all answered.
TEST(RpcServer, CallThreadsAreCappedAndTheOtherCallsWait) {
  constexpr int kCalls = 20;
  Tally started, release;
  ServerOptions options;
  options.max_call_threads = 2;
  TestServer server({{"/test.Wait/Blocked", Blocked(&started, &release)}}, false, options);
  const int before = ThreadCount();
  RawPeer peer(server.port());
  std::string requests = Preface("");
  for (int i = 0; i < kCalls; ++i) requests += RequestFrames(1 + 2 * i, "/test.Wait/Blocked", "");
  peer.Send(requests);
  ASSERT_TRUE(peer.Sync());  // every call has reached the pool
  ASSERT_TRUE(started.WaitFor(2));
  // The call threads, the connection's, and the handshake thread on its way out.
  EXPECT_LE(ThreadCount() - before, 2 + 2);
  release.Add();
  const auto replies = peer.ReadReplies(kCalls);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kCalls));
  for (const auto& [stream, data] : replies) EXPECT_EQ(data.substr(5), "late") << stream;
}

// A peer that opens streams and never opens its flow-control window: the
// server holds replies up to its budget; the other calls wait, without a
// thread, and all are answered once the peer reads.
TEST(RpcServer, PeerThatNeverOpensItsWindowHoldsOnlyTheBudget) {
  constexpr int kCalls = 100;
  constexpr size_t kReply = 40000;
  constexpr size_t kBudget = 1 * kMiB;
  std::atomic<int> runs{0};
  ServerOptions options;
  options.max_call_threads = 1;  // the calls run one by one, in order
  options.max_unsent_reply_bytes = kBudget;
  TestServer server({{"/test.Big/Reply", RawUnary([&](const std::string&, std::string* out) {
                        ++runs;
                        *out = Pattern(kReply, 7);
                        return Status::Ok();
                      })},
                     {"/test.Big/Runs", RawUnary([&](const std::string&, std::string* out) {
                        *out = std::to_string(runs.load());
                        return Status::Ok();
                      })}},
                    false, options);
  RawPeer peer(server.port());
  std::string requests = Preface(Setting(0x4, 0));  // SETTINGS_INITIAL_WINDOW_SIZE 0
  for (int i = 0; i < kCalls; ++i) requests += RequestFrames(1 + 2 * i, "/test.Big/Reply", "");
  peer.Send(requests);
  ASSERT_TRUE(peer.Sync());
  // Queued behind every call of the stalled peer (one thread, in order).
  const Reply r = Call(server.Connect(), "/test.Big/Runs", "");
  ASSERT_EQ(r.code, grpc::OK) << r.message;
  EXPECT_LE(std::stoi(r.bytes), static_cast<int>(kBudget / kReply) + 2)
      << "replies held for a peer that reads none";
  // The peer opens its windows: every reply arrives whole.
  peer.Send(FrameBytes(kSettingsFrame, 0, 0, Setting(0x4, 0x7fffffff)) +
            FrameBytes(kWindowUpdateFrame, 0, 0, Be32(0x7fffffff - 65535)));
  const auto replies = peer.ReadReplies(kCalls);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kCalls));
  for (const auto& [stream, data] : replies) {
    EXPECT_EQ(data.size(), 5 + kReply) << stream;
  }
  EXPECT_EQ(runs, kCalls);
}

size_t AllocatedBytes();

// A stalled peer that goes on opening streams and resetting them: the calls
// that wait for room leave with their streams.
TEST(RpcServer, StalledPeerThatResetsItsStreamsLeavesNothingBehind) {
  constexpr int kBatch = 100;
  ServerOptions options;
  options.max_unsent_reply_bytes = 1;  // the first reply fills it
  TestServer server({{"/test.Big/Reply", RawUnary(
                                             [](const std::string&, std::string* out) {
                                               *out = Pattern(100000, 3);
                                               return Status::Ok();
                                             },
                                             Dispatch::kInline)}},
                    false, options);
  RawPeer peer(server.port());
  peer.Send(Preface(Setting(0x4, 0)) + RequestFrames(1, "/test.Big/Reply", ""));
  ASSERT_TRUE(peer.Sync());
  uint32_t next_stream = 3;
  auto open_and_reset = [&](int batches) {
    for (int b = 0; b < batches; ++b) {
      std::string requests, resets;
      for (int i = 0; i < kBatch; ++i, next_stream += 2) {
        requests += RequestFrames(next_stream, "/test.Big/Reply", "");
        resets += FrameBytes(0x3, 0, next_stream, Be32(0x8));  // RST_STREAM CANCEL
      }
      peer.Send(requests);
      if (!peer.Sync()) return false;  // the calls have been held
      peer.Send(resets);
      if (!peer.Sync()) return false;
    }
    return true;
  };
  ASSERT_TRUE(open_and_reset(2));
  const size_t before = AllocatedBytes();
  ASSERT_TRUE(open_and_reset(20));
  const size_t after = AllocatedBytes();
  EXPECT_LT(after, before + 256 * 1024)
      << "grew by " << static_cast<long long>(after) - static_cast<long long>(before) << " bytes";
}

size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Streams opened and closed one after another on one connection: the
// server forgets each closed stream, so the connection's memory stays flat.
TEST(RpcServer, StreamChurnKeepsNothingPerClosedStream) {
  constexpr int kBatch = 100;
  TestServer server({{kCheck, HealthCheck()}});
  RawPeer peer(server.port());
  // The connection's window stays open for all the replies.
  peer.Send(Preface("") + FrameBytes(kWindowUpdateFrame, 0, 0, Be32(0x7fffffff - 65535)));
  uint32_t next_stream = 1;
  auto churn = [&](int batches) {
    for (int b = 0; b < batches; ++b) {
      std::string requests;
      for (int i = 0; i < kBatch; ++i) {
        requests += RequestFrames(next_stream, kCheck, CheckRequest("plugin"));
        next_stream += 2;
      }
      peer.Send(requests);
      if (peer.ReadReplies(kBatch).size() != kBatch) return false;
    }
    return true;
  };
  ASSERT_TRUE(churn(20));  // everything that is made once is there
  const size_t before = AllocatedBytes();
  ASSERT_TRUE(churn(100));  // 10,000 streams
  const size_t after = AllocatedBytes();
  EXPECT_LT(after, before + kMiB) << "grew by "
                                  << static_cast<long long>(after) - static_cast<long long>(before)
                                  << " bytes";
}

}  // namespace
}  // namespace tfsdk::serve::rpc
