// The server side of the old host protocol's stream multiplexer over one
// TCP connection: 12-byte frame headers, streams the host opens (odd ids),
// per-stream flow control with 256 KiB windows in both directions,
// keep-alive pings answered from the socket reader, FIN and RST, go-away.
//
// What a peer can make a session hold is bounded: open streams (further
// SYNs are refused with RST), data per stream (the 256 KiB window it
// granted), and time: a peer that takes nothing we send for
// SessionLimits::write_timeout loses that stream (its window stayed shut)
// or the whole session (the socket stayed full).
//
// Thread safety: a Session and its Streams may be used from any number of
// threads. One thread reads the socket for the whole session; it never
// waits for the application, so pings are answered while calls run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tfsdk/result.h"

namespace tfsdk::serve::v4 {

inline constexpr uint32_t kInitialWindow = 256 * 1024;

using Clock = std::chrono::steady_clock;

struct SessionLimits {
  // Streams open at once (accepted or waiting to be). The host opens three
  // plus one per provider configuration (alias) of the walk it runs.
  size_t max_streams = 128;
  // How long a write may wait for the peer: for window on one stream, or
  // for room in the socket.
  std::chrono::milliseconds write_timeout{10000};
};

class Session;

class Stream {
 public:
  uint32_t id() const { return id_; }
  // Up to n bytes; 0 once the peer has closed its side (and everything it
  // sent was read), after a reset, when the session is gone, or when
  // `deadline` passes first.
  size_t Read(char* buf, size_t n, Clock::time_point deadline = Clock::time_point::max());
  // Exactly n bytes, or false.
  bool ReadFull(char* buf, size_t n, Clock::time_point deadline = Clock::time_point::max());
  // Blocks while the peer's window is full. False once the stream or the
  // session can no longer carry data; a window that stays shut for the
  // write timeout resets the stream.
  bool Write(std::string_view data);
  // Half-close: we send no more (FIN).
  void Close();
  // Abort (RST): neither side sends more, buffered data is dropped.
  void Reset();
  // For streams whose content nobody wants: what arrives is dropped at once
  // (its window given back), and our side closes when the peer's does.
  void DiscardIncoming();

 private:
  friend class Session;
  Stream(std::shared_ptr<Session> session, uint32_t id) : session_(std::move(session)), id_(id) {}

  std::shared_ptr<Session> session_;
  uint32_t id_;
  // Guarded by the session's mutex.
  std::string recv_;
  size_t recv_pos_ = 0;
  uint32_t recv_window_ = kInitialWindow;
  uint32_t send_window_ = kInitialWindow;
  bool discard_ = false;
  bool remote_closed_ = false;
  bool local_closed_ = false;
  bool reset_ = false;
  std::condition_variable readable_;
  std::condition_variable writable_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Takes ownership of the connected socket (closed on failure too). Fails
  // when the reading thread cannot be started.
  static Result<std::shared_ptr<Session>> Start(int fd, SessionLimits limits = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the host opened; nullptr once the session is closed or
  // `deadline` has passed.
  std::shared_ptr<Stream> Accept(Clock::time_point deadline = Clock::time_point::max());
  // Ends the session: every blocked call returns, the socket is shut down.
  void Close();
  bool closed() const;
  // Blocks until the session has ended (host closed it, or Close).
  void Wait();

 private:
  friend class Stream;
  Session(int fd, SessionLimits limits) : fd_(fd), limits_(limits) {}

  void ReadLoop(const std::weak_ptr<Session>& weak);
  bool HandleFrame(const unsigned char* header);
  // With mu_ held: window updates, received data, FIN and RST.
  void HandleStreamFlags(const std::shared_ptr<Stream>& s, uint8_t type, uint16_t flags,
                         uint32_t length, const std::string& payload);
  bool SendFrame(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length,
                 std::string_view payload = {});
  void ProtocolError();
  void MarkClosed();
  void ForgetIfDone(const std::shared_ptr<Stream>& s);  // with mu_ held
  bool ReadExact(void* buf, size_t n);
  bool Skip(size_t n);
  // With mu_ held: marks `s` reset, drops its data and forgets it. False if
  // it already was reset; else the caller sends the RST.
  bool ResetWithLock(Stream* s);

  int fd_;
  const SessionLimits limits_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable accept_cv_;
  std::deque<std::shared_ptr<Stream>> accept_queue_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
  std::mutex write_mu_;
};

}  // namespace tfsdk::serve::v4
