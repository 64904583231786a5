// The RPC layer on one stream, with the test as the peer over a socket
// pair: calls a peer pipelines run on a bounded number of threads (the
// rest wait unread), and a call whose thread is refused gets that as its
// error reply while the stream goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "peer.h"
#include "tfsdk/serve/v4/netrpc.h"

namespace tfsdk::serve::v4 {
namespace {

using testing::Data;
using testing::Frame;
using testing::Syn;

// Plays the host on one stream: pipelined Control.Ping calls and their
// replies, frame by frame.
class Caller {
 public:
  // The test keeps fds[1] and speaks raw frames on it, while the session runs on fds[0]. The SYN
  // for stream 1 must be written before Accept, which has no other stream to return.
  Caller() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fd_ = fds[1];
    session_ = *Session::Start(fds[0]);
    Send(Syn(1));
    stream_ = session_->Accept();
  }
  ~Caller() {
    session_->Close();
    ::close(fd_);
  }
  const std::shared_ptr<Stream>& stream() const { return stream_; }

  // Writes header and argument as two gob values in one data frame. The encoder lives as long as
  // the stream, so the Request type is defined only in the first call and later calls refer back
  // to it.
  void Call(uint64_t seq) {
    gob::Value header = gob::Value::Struct();
    header.Set("ServiceMethod", gob::Value::String("Control.Ping"));
    header.Set("Seq", gob::Value::Uint(seq));
    std::string call;
    ASSERT_FALSE(encoder_.Encode(gob::StructType("Request", {{"ServiceMethod", gob::StringType()},
                                                             {"Seq", gob::UintType()}}),
                                 header, &call));
    ASSERT_FALSE(encoder_.Encode(gob::BoolType(), gob::Value::Bool(true), &call));
    Send(Data(1, call));
  }
  // The next reply's error text; false when none comes.
  bool Reply(std::string* error) {
    // A reply is a header followed by a result. Both are consumed even when the header carries an
    // error, or the next Reply would take this result for a header.
    auto header = decoder_.Next();
    if (!header || !decoder_.Next()) return false;
    // Gob omits zero fields, so a successful reply has no Error field and Field gives null.
    const gob::Value* e = header->Field("Error");
    *error = e ? e->s : "";
    return true;
  }
  void FinishCalls() { Send(Frame(1, 4, 1, 0)); }  // FIN

 private:
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // A socket read may return fewer bytes than asked, so this loops until n have arrived. End of
  // stream or an error gives false.
  bool ReadN(char* out, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fd_, out, n);
      if (r <= 0) return false;
      out += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // Data of stream 1, skipping every other frame.
  bool ReadData(char* out, size_t n) {
    // Frame boundaries need not match the decoder's reads: surplus payload stays in pending_ for
    // the next one.
    while (pending_.size() < n) {
      unsigned char h[12];
      if (!ReadN(reinterpret_cast<char*>(h), 12)) return false;
      // The length is big-endian in bytes 8 to 11: 00 00 01 02 is 258.
      const uint32_t len =
          (uint32_t{h[8]} << 24) | (uint32_t{h[9]} << 16) | (uint32_t{h[10]} << 8) | h[11];
      // Only type 0 frames carry a payload. In the others this field is not a byte count, so
      // nothing follows the header to skip.
      if (h[1] != 0 || len == 0) continue;
      std::string payload(len, '\0');
      if (!ReadN(payload.data(), len)) return false;
      pending_ += payload;
    }
    std::memcpy(out, pending_.data(), n);
    pending_.erase(0, n);
    return true;
  }

  int fd_ = -1;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Stream> stream_;
  gob::Encoder encoder_;
  gob::Decoder decoder_{[this](char* buf, size_t n) { return ReadData(buf, n); }};
  std::string pending_;
};

TEST(NetRpc, PipelinedCallsRunOnBoundedThreads) {
  Caller caller;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, started = 0;
  bool release = false;
  CallSlots slots(3);
  RpcOptions options;
  options.slots = &slots;
  std::thread server([&] {
    ServeRpc(
        caller.stream(),
        [&](const std::string&, const gob::Value&) -> RpcReply {
          std::unique_lock<std::mutex> lock(mu);
          most = std::max(most, ++running);
          ++started;
          cv.notify_all();
          // Each handler parks here and keeps its slot, so calls pile up until the test sets
          // release.
          cv.wait(lock, [&] { return release; });
          --running;
          return {};
        },
        std::move(options));
  });
  for (uint64_t seq = 0; seq < 10; ++seq) caller.Call(seq);
  {
    std::unique_lock<std::mutex> lock(mu);
    // Three handlers must be parked together to get past this point. Calls run one at a time would
    // never reach it.
    cv.wait(lock, [&] { return started == 3; });
    release = true;  // from here every call may end
    cv.notify_all();
  }
  // Replies are only counted, since concurrent calls may finish in any order.
  for (int i = 0; i < 10; ++i) {
    std::string error;
    ASSERT_TRUE(caller.Reply(&error)) << i;
    EXPECT_EQ(error, "");
  }
  // The FIN tells the server no more calls will come, so it must precede the join.
  caller.FinishCalls();
  server.join();
  EXPECT_EQ(most, 3);
  EXPECT_EQ(started, 10);
}

TEST(NetRpc, ARefusedThreadFailsThatCallOnly) {
  Caller caller;
  int starts = 0;
  RpcOptions options;
  options.start_thread = [&](std::function<void()> body) -> Error {
    // Counts attempts, so the second is refused, which is the call with seq 1.
    if (++starts == 2) return Error::New("cannot start a thread: Resource temporarily unavailable");
    std::thread(std::move(body)).detach();
    return Error();
  };
  std::thread server([&] {
    ServeRpc(
        caller.stream(), [](const std::string&, const gob::Value&) -> RpcReply { return {}; },
        std::move(options));
  });
  const char* const want[] = {
      "", "rpc: the call could not be run: cannot start a thread: Resource temporarily unavailable",
      ""};
  // Each reply is awaited before the next call, which keeps thread starts in step with seq and
  // want.
  for (uint64_t seq = 0; seq < 3; ++seq) {
    caller.Call(seq);
    std::string error;
    ASSERT_TRUE(caller.Reply(&error)) << seq;
    EXPECT_EQ(error, want[seq]) << seq;
  }
  caller.FinishCalls();
  server.join();
}

}  // namespace
}  // namespace tfsdk::serve::v4
