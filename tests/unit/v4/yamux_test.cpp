// The stream multiplexer's server side over a socket pair, with the test
// playing the host: accepting streams, data both ways, flow control, pings,
// half-close and protocol errors, frame by frame.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bytes.h"
#include "tfsdk/serve/v4/yamux.h"

namespace tfsdk::serve::v4 {
namespace {

using testing::FromHex;
using testing::ToHex;

// Builds the 12-byte header: version (left 0), type, 16-bit flags, stream id and length, all
// big-endian. The length is passed separately from the payload since in non-data frames it holds
// something else, and so that a frame can claim more than it carries.
std::string Frame(uint8_t type, uint16_t flags, uint32_t id, uint32_t length,
                  const std::string& payload = "") {
  std::string f(12, '\0');
  f[1] = static_cast<char>(type);
  f[2] = static_cast<char>(flags >> 8);
  f[3] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) {
    f[4 + i] = static_cast<char>(id >> (24 - 8 * i));
    f[8 + i] = static_cast<char>(length >> (24 - 8 * i));
  }
  return f + payload;
}

class Host {
 public:
  explicit Host(SessionLimits limits = {}) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fd_ = fds[1];
    session = *Session::Start(fds[0], limits);
  }
  ~Host() {
    session->Close();
    ::close(fd_);
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // The next frame header (and payload) the plug-in sent, as hex.
  std::string Next(std::string* payload = nullptr) {
    std::string h = ReadN(12);
    uint32_t len = (uint32_t(uint8_t(h[8])) << 24) | (uint32_t(uint8_t(h[9])) << 16) |
                   (uint32_t(uint8_t(h[10])) << 8) | uint8_t(h[11]);
    if (h[1] == 0) {
      std::string p = ReadN(len);
      if (payload) *payload = p;
    }
    return ToHex(h);
  }
  std::string ReadN(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd_, out.data() + got, n - got);
      if (r <= 0) return out.substr(0, got);
      got += static_cast<size_t>(r);
    }
    return out;
  }
  std::shared_ptr<Session> session;

 private:
  int fd_;
};

TEST(Yamux, AcceptsStreamsCarriesDataAndAnswersPings) {
  Host host;
  // Opening the stream and its first data arrive in one write, so data may be waiting before
  // Accept() is called.
  host.Send(Frame(1, 1, 1, 0) + Frame(0, 0, 1, 5, "hello"));
  EXPECT_EQ(host.Next(), "00 01 00 02 00 00 00 01 00 00 00 00");  // ACK
  auto s = host.session->Accept();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id(), 1u);
  char buf[5];
  ASSERT_TRUE(s->ReadFull(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "hello");

  host.Send(Frame(2, 1, 0, 7));  // ping 7
  EXPECT_EQ(host.Next(), "00 02 00 02 00 00 00 00 00 00 00 07");

  ASSERT_TRUE(s->Write("back"));
  std::string payload;
  EXPECT_EQ(host.Next(&payload), "00 00 00 00 00 00 00 01 00 00 00 04");
  EXPECT_EQ(payload, "back");

  host.Send(Frame(1, 4, 1, 0));  // host FIN: end of stream for our reader
  EXPECT_EQ(s->Read(buf, 5), 0u);
  s->Close();
  EXPECT_EQ(host.Next(), "00 01 00 04 00 00 00 01 00 00 00 00");
}

TEST(Yamux, GivesTheWindowBackAndWaitsForTheHostsWindow) {
  Host host;
  host.Send(Frame(1, 1, 3, 0));
  host.Next();
  auto s = host.session->Accept();
  // 128 KiB read: the whole half window comes back in one update.
  const std::string chunk(128 * 1024, 'x');
  host.Send(Frame(0, 0, 3, static_cast<uint32_t>(chunk.size()), chunk));
  std::string got(chunk.size(), '\0');
  ASSERT_TRUE(s->ReadFull(got.data(), got.size()));
  EXPECT_EQ(host.Next(), "00 01 00 00 00 00 00 03 00 02 00 00");

  // Our writes stop at the host's 256 KiB window until it grants more.
  const std::string big(300 * 1024, 'y');
  // Write blocks once the window is used up, with 44 of the 300 KiB left, so it needs its own
  // thread while the test reads and grants more.
  std::thread writer([&] { EXPECT_TRUE(s->Write(big)); });
  size_t received = 0;
  while (received < kInitialWindow) {
    std::string payload;
    host.Next(&payload);
    received += payload.size();
  }
  EXPECT_EQ(received, kInitialWindow);
  host.Send(Frame(1, 0, 3, 1024 * 1024));
  while (received < big.size()) {
    std::string payload;
    host.Next(&payload);
    received += payload.size();
  }
  writer.join();
  EXPECT_EQ(received, big.size());
}

TEST(Yamux, ProtocolErrorsEndTheSessionWithGoAway) {
  struct Case {
    const char* name;
    std::string frames;
  };
  const Case cases[] = {
      {"bad version", FromHex("01 00 00 00 00 00 00 01 00 00 00 00")},
      {"bad type", FromHex("00 07 00 00 00 00 00 01 00 00 00 00")},
      {"even stream from the host", Frame(1, 1, 2, 0)},
      {"data beyond the window", Frame(1, 1, 1, 0) + Frame(0, 0, 1, kInitialWindow + 1)},
  };
  for (const Case& c : cases) {
    Host host;
    host.Send(c.frames);
    std::string frame = host.Next();
    if (frame.rfind("00 01 00 02", 0) == 0) frame = host.Next();  // the ACK first
    // Type 3 is go-away, and the last byte is code 1, a protocol error; it concerns the whole
    // session, so the stream id is 0.
    EXPECT_EQ(frame, "00 03 00 00 00 00 00 00 00 00 00 01") << c.name;
    // closed() is checked only after the session has finished, as its shutdown runs independently
    // of the test.
    host.session->Wait();
    EXPECT_TRUE(host.session->closed()) << c.name;
  }
}

TEST(Yamux, ClosingTheConnectionEndsEveryStream) {
  auto host = std::make_unique<Host>();
  host->Send(Frame(1, 1, 1, 0));
  host->Next();
  auto s = host->session->Accept();
  // The reader may already be blocked in Read when the session closes. It must wake with 0, as at
  // end of stream, or join() would never return.
  std::thread reader([&] {
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0u);
  });
  host->session->Close();
  reader.join();
  EXPECT_FALSE(s->Write("x"));
  EXPECT_EQ(host->session->Accept(), nullptr);
}

TEST(Yamux, StreamsBeyondTheLimitAreRefused) {
  Host host(SessionLimits{.max_streams = 2});
  host.Send(Frame(1, 1, 1, 0) + Frame(1, 1, 3, 0) + Frame(1, 1, 5, 0));
  EXPECT_EQ(host.Next(), "00 01 00 02 00 00 00 01 00 00 00 00");  // ACK
  EXPECT_EQ(host.Next(), "00 01 00 02 00 00 00 03 00 00 00 00");  // ACK
  EXPECT_EQ(host.Next(), "00 01 00 08 00 00 00 05 00 00 00 00");  // RST
  // Once one is gone there is room again.
  auto s = host.session->Accept();
  s->Reset();
  EXPECT_EQ(host.Next(), "00 01 00 08 00 00 00 01 00 00 00 00");
  host.Send(Frame(1, 1, 7, 0));
  EXPECT_EQ(host.Next(), "00 01 00 02 00 00 00 07 00 00 00 00");
}

// A peer that never opens its window again loses that stream, not the
// writer's thread: the write fails and the stream is reset.
TEST(Yamux, AWindowThePeerKeepsShutResetsTheStream) {
  Host host(SessionLimits{.write_timeout = std::chrono::milliseconds(50)});
  host.Send(Frame(1, 1, 1, 0));
  host.Next();
  auto s = host.session->Accept();
  std::thread writer([&] { EXPECT_FALSE(s->Write(std::string(kInitialWindow + 1, 'y'))); });
  std::string frame;
  size_t received = 0;
  while ((frame = host.Next()).rfind("00 00", 0) == 0) received += 64 * 1024;
  EXPECT_EQ(received, kInitialWindow);
  EXPECT_EQ(frame, "00 01 00 08 00 00 00 01 00 00 00 00");
  writer.join();
  // The session itself goes on.
  host.Send(Frame(2, 1, 0, 9));
  EXPECT_EQ(host.Next(), "00 02 00 02 00 00 00 00 00 00 00 09");
}

// A peer that stops reading the socket altogether loses the session: the
// blocked send gives up, and every stream ends.
TEST(Yamux, APeerThatStopsReadingLosesTheSession) {
  Host host(SessionLimits{.write_timeout = std::chrono::milliseconds(50)});
  host.Send(Frame(1, 1, 1, 0) + Frame(1, 0, 1, 64u << 20));  // a 64 MiB window
  auto s = host.session->Accept();
  EXPECT_FALSE(s->Write(std::string(32u << 20, 'z')));
  host.session->Wait();
  EXPECT_TRUE(host.session->closed());
}

// The host's stdout and stderr streams: what arrives is dropped at once and
// its window comes back without anyone reading; the stream closes with the
// peer's side.
TEST(Yamux, DiscardedStreamsGiveTheirWindowBackAndCloseWithThePeer) {
  Host host;
  host.Send(Frame(1, 1, 3, 0));
  host.Next();
  auto s = host.session->Accept();
  s->DiscardIncoming();
  const std::string chunk(100 * 1024, 'x');
  for (int i = 0; i < 5; ++i) host.Send(Frame(0, 0, 3, static_cast<uint32_t>(chunk.size()), chunk));
  // 500 KiB is more than one window: it only fits because it came back,
  // 200 KiB at a time (once half the window is used up).
  EXPECT_EQ(host.Next(), "00 01 00 00 00 00 00 03 00 03 20 00");
  EXPECT_EQ(host.Next(), "00 01 00 00 00 00 00 03 00 03 20 00");
  host.Send(Frame(1, 4, 3, 0));
  EXPECT_EQ(host.Next(), "00 01 00 04 00 00 00 03 00 00 00 00");  // our FIN
}

}  // namespace
}  // namespace tfsdk::serve::v4
