// The server side of the old host protocol's stream multiplexer over one
// TCP connection: 12-byte frame headers, streams the host opens (odd ids),
// per-stream flow control with 256 KiB windows in both directions,
// keep-alive pings answered from the socket reader, FIN and RST, go-away.
//
// Thread safety: a Session and its Streams may be used from any number of
// threads. One thread reads the socket for the whole session; it never
// waits for the application, so pings are answered while calls run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tfsdk::serve::v4 {

inline constexpr uint32_t kInitialWindow = 256 * 1024;

class Session;

class Stream {
 public:
  uint32_t id() const { return id_; }
  // Up to n bytes; 0 once the peer has closed its side (and everything it
  // sent was read), after a reset, or when the session is gone.
  size_t Read(char* buf, size_t n);
  // Exactly n bytes, or false.
  bool ReadFull(char* buf, size_t n);
  // Blocks while the peer's window is full. False once the stream or the
  // session can no longer carry data.
  bool Write(std::string_view data);
  // Half-close: we send no more (FIN).
  void Close();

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
  bool remote_closed_ = false;
  bool local_closed_ = false;
  bool reset_ = false;
  std::condition_variable readable_;
  std::condition_variable writable_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Takes ownership of the connected socket.
  static std::shared_ptr<Session> Start(int fd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the host opened; nullptr once the session is closed.
  std::shared_ptr<Stream> Accept();
  // Ends the session: every blocked call returns, the socket is shut down.
  void Close();
  bool closed() const;
  // Blocks until the session has ended (host closed it, or Close).
  void Wait();

 private:
  friend class Stream;
  explicit Session(int fd) : fd_(fd) {}

  void ReadLoop(const std::weak_ptr<Session>& weak);
  bool HandleFrame(const unsigned char* header);
  bool SendFrame(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length,
                 std::string_view payload = {});
  void ProtocolError();
  void MarkClosed();
  void ForgetIfDone(const std::shared_ptr<Stream>& s);  // with mu_ held
  bool ReadExact(void* buf, size_t n);

  int fd_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable accept_cv_;
  std::deque<std::shared_ptr<Stream>> accept_queue_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
  std::mutex write_mu_;
};

}  // namespace tfsdk::serve::v4
