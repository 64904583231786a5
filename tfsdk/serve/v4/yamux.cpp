// Frames: version 0, type (data, window update, ping, go away), flags
// (SYN, ACK, FIN, RST), stream id and length, all big-endian.
#include "tfsdk/serve/v4/yamux.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tfsdk/serve/platform/sockets.h"
#include "tfsdk/serve/start_thread.h"

namespace tfsdk::serve::v4 {
namespace {

constexpr uint8_t kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3;
constexpr uint16_t kSyn = 1, kAck = 2, kFin = 4, kRst = 8;
constexpr uint32_t kGoAwayProtocolError = 1;
// Largest data frame we send; the window bounds it too.
constexpr size_t kMaxFrame = 64 * 1024;
// Streams waiting to be accepted before new ones are refused, as the host does.
constexpr size_t kAcceptBacklog = 256;

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

Result<std::shared_ptr<Session>> Session::Start(int fd, SessionLimits limits) {
  std::shared_ptr<Session> s(new Session(fd, limits));
  // A peer that stops reading must not hold a writer (the socket reader
  // among them, answering pings) for ever: sends give up after the timeout.
  const auto usec =
      std::chrono::duration_cast<std::chrono::microseconds>(limits.write_timeout).count();
  timeval tv{static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Error err = StartThread(
      [raw = s.get(), weak = std::weak_ptr<Session>(s)] { raw->ReadLoop(weak); }, &s->reader_);
  if (err) return Error::New("the connection cannot be served: " + err.message());
  return s;
}

Session::~Session() {
  Close();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  ::close(fd_);
}

bool Session::ReadExact(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Drops n bytes of payload without holding them all at once.
bool Session::Skip(size_t n) {
  char buf[16 * 1024];
  while (n > 0) {
    const size_t take = std::min(n, sizeof buf);
    if (!ReadExact(buf, take)) return false;
    n -= take;
  }
  return true;
}

bool Session::SendFrame(uint8_t type, uint16_t flags, uint32_t stream, uint32_t length,
                        std::string_view payload) {
  unsigned char header[12] = {0, type, static_cast<unsigned char>(flags >> 8),
                              static_cast<unsigned char>(flags & 0xff)};
  PutBe32(header + 4, stream);
  PutBe32(header + 8, length);
  std::string frame(reinterpret_cast<char*>(header), sizeof header);
  frame.append(payload);
  std::lock_guard<std::mutex> lock(write_mu_);
  std::string_view rest = frame;
  while (!rest.empty()) {
    ssize_t w = platform::SendNoSignal(fd_, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Timed out or broken, perhaps in the middle of a frame: the session
      // is out of step. The reader sees the shutdown and ends it.
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
    rest.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

void Session::ReadLoop(const std::weak_ptr<Session>& weak) {
  // A Session destroyed on another thread joins this one before it frees
  // anything, so `this` stays valid while the loop holds no reference. While
  // a frame is handled the loop holds one: releasing the last stream of an
  // unreferenced session then destroys it only after the frame, here, and
  // the loop ends without touching it again.
  unsigned char header[12];
  while (ReadExact(header, sizeof header)) {
    std::shared_ptr<Session> self = weak.lock();
    if (!self) return;  // being destroyed on another thread, which closes it
    if (!HandleFrame(header)) {
      MarkClosed();
      return;
    }
    self.reset();
    if (weak.expired()) return;
  }
  if (std::shared_ptr<Session> self = weak.lock()) self->MarkClosed();
}

void Session::ProtocolError() {
  SendFrame(kGoAway, 0, 0, kGoAwayProtocolError);
}

bool Session::HandleFrame(const unsigned char* h) {
  const uint8_t version = h[0], type = h[1];
  const uint16_t flags = static_cast<uint16_t>((h[2] << 8) | h[3]);
  const uint32_t id = Be32(h + 4), length = Be32(h + 8);
  if (version != 0 || type > kGoAway) {
    ProtocolError();
    return false;
  }
  if (type == kPing) {
    if (flags & kSyn) return SendFrame(kPing, kAck, 0, length);
    return true;
  }
  if (type == kGoAway) return false;

  std::shared_ptr<Stream> s;
  bool refuse = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = streams_.find(id);
    if (flags & kSyn) {
      if (it != streams_.end() || id == 0 || id % 2 == 0) {
        lock.unlock();
        ProtocolError();
        return false;
      }
      if (accept_queue_.size() >= kAcceptBacklog || streams_.size() >= limits_.max_streams ||
          closed_) {
        refuse = true;
      } else {
        s.reset(new Stream(shared_from_this(), id));
        streams_.emplace(id, s);
        accept_queue_.push_back(s);
        accept_cv_.notify_one();
      }
    } else if (it != streams_.end()) {
      s = it->second;
    }
  }
  if (refuse) {
    SendFrame(kWindowUpdate, kRst, id, 0);
  } else if (flags & kSyn) {
    SendFrame(kWindowUpdate, kAck, id, 0);
  }

  std::string payload;
  bool keep = false;
  if (type == kData && length > 0) {
    // Never more than the window we granted; more is the peer's protocol error.
    if (s) {
      std::lock_guard<std::mutex> lock(mu_);
      if (length > s->recv_window_) {
        ProtocolError();
        return false;
      }
      keep = !s->reset_ && !s->discard_;
    } else if (length > kInitialWindow) {
      ProtocolError();
      return false;
    }
    if (keep) {
      payload.resize(length);
      if (!ReadExact(payload.data(), length)) return false;
    } else if (!Skip(length)) {
      return false;
    }
  }
  if (!s) return true;  // a stream that is gone: data dropped

  uint32_t give_back = 0;
  bool close_ours = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (type == kData && length > 0 && s->discard_ && !s->reset_) {
      // Consumed on arrival: the window comes back as if it had been read.
      s->recv_window_ -= length;
      if (kInitialWindow - s->recv_window_ >= kInitialWindow / 2) {
        give_back = kInitialWindow - s->recv_window_;
        s->recv_window_ = kInitialWindow;
      }
    }
    if ((flags & kFin) && s->discard_ && !s->local_closed_ && !s->reset_) {
      s->local_closed_ = true;
      close_ours = true;
    }
    HandleStreamFlags(s, type, flags, length, payload);
  }
  if (give_back > 0) SendFrame(kWindowUpdate, 0, id, give_back);
  if (close_ours) {
    SendFrame(kWindowUpdate, kFin, id, 0);
    std::lock_guard<std::mutex> lock(mu_);
    ForgetIfDone(s);
  }
  return true;
}

void Session::HandleStreamFlags(const std::shared_ptr<Stream>& s, uint8_t type, uint16_t flags,
                                uint32_t length, const std::string& payload) {
  if (type == kWindowUpdate && length > 0) {
    s->send_window_ = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{s->send_window_} + length, UINT32_MAX));
    s->writable_.notify_all();
  }
  if (!payload.empty() && !s->reset_) {
    s->recv_window_ -= static_cast<uint32_t>(payload.size());
    if (s->recv_pos_ > 0 && s->recv_pos_ == s->recv_.size()) {
      s->recv_.clear();
      s->recv_pos_ = 0;
    }
    s->recv_.append(payload);
    s->readable_.notify_all();
  }
  if (flags & kFin) {
    s->remote_closed_ = true;
    s->readable_.notify_all();
  }
  if (flags & kRst) {
    s->reset_ = true;
    s->readable_.notify_all();
    s->writable_.notify_all();
  }
  ForgetIfDone(s);
}

void Session::ForgetIfDone(const std::shared_ptr<Stream>& s) {
  if (s->reset_ || (s->remote_closed_ && s->local_closed_)) streams_.erase(s->id_);
}

void Session::MarkClosed() {
  // Streams hold their session: dropping ours breaks the cycle. They are
  // released after the lock, since the last one may end the session.
  std::map<uint32_t, std::shared_ptr<Stream>> open;
  std::deque<std::shared_ptr<Stream>> unaccepted;
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (auto& [id, s] : streams_) {
    s->reset_ = true;
    s->readable_.notify_all();
    s->writable_.notify_all();
  }
  open.swap(streams_);
  unaccepted.swap(accept_queue_);
  accept_cv_.notify_all();
}

std::shared_ptr<Stream> Session::Accept(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  accept_cv_.wait_until(lock, deadline, [&] { return closed_ || !accept_queue_.empty(); });
  if (accept_queue_.empty()) return nullptr;
  auto s = accept_queue_.front();
  accept_queue_.pop_front();
  return s;
}

void Session::Close() {
  ::shutdown(fd_, SHUT_RDWR);
  MarkClosed();
}

bool Session::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void Session::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  accept_cv_.wait(lock, [&] { return closed_; });
}

bool Session::ResetWithLock(Stream* s) {
  if (s->reset_) return false;
  s->reset_ = true;
  s->recv_.clear();
  s->recv_.shrink_to_fit();
  s->recv_pos_ = 0;
  s->readable_.notify_all();
  s->writable_.notify_all();
  auto it = streams_.find(s->id_);
  if (it != streams_.end() && it->second.get() == s) streams_.erase(it);
  return true;
}

size_t Stream::Read(char* buf, size_t n, Clock::time_point deadline) {
  Session& ses = *session_;
  std::unique_lock<std::mutex> lock(ses.mu_);
  readable_.wait_until(lock, deadline,
                       [&] { return recv_pos_ < recv_.size() || remote_closed_ || reset_; });
  if (reset_ && recv_pos_ >= recv_.size()) return 0;
  size_t take = std::min(n, recv_.size() - recv_pos_);
  if (take == 0) return 0;
  std::memcpy(buf, recv_.data() + recv_pos_, take);
  recv_pos_ += take;
  if (recv_pos_ == recv_.size()) {
    recv_.clear();
    recv_pos_ = 0;
  }
  // Give the window back once half of it is used up, as the host does.
  const uint64_t buffered = recv_.size() - recv_pos_;
  const uint64_t delta = uint64_t{kInitialWindow} - buffered - recv_window_;
  if (buffered + recv_window_ <= kInitialWindow && delta >= kInitialWindow / 2 && !reset_) {
    recv_window_ += static_cast<uint32_t>(delta);
    lock.unlock();
    ses.SendFrame(kWindowUpdate, 0, id_, static_cast<uint32_t>(delta));
  }
  return take;
}

bool Stream::ReadFull(char* buf, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    size_t got = Read(buf, n, deadline);
    if (got == 0) return false;
    buf += got;
    n -= got;
  }
  return true;
}

bool Stream::Write(std::string_view data) {
  Session& ses = *session_;
  while (!data.empty()) {
    size_t chunk = 0;
    {
      std::unique_lock<std::mutex> lock(ses.mu_);
      const bool ready = writable_.wait_for(lock, ses.limits_.write_timeout, [&] {
        return send_window_ > 0 || reset_ || local_closed_;
      });
      if (!ready) {
        // The peer has not read what it has for the whole timeout: give the
        // stream up rather than hold this writer (and what waits behind it).
        const bool send_rst = ses.ResetWithLock(this);
        lock.unlock();
        if (send_rst) ses.SendFrame(kWindowUpdate, kRst, id_, 0);
        return false;
      }
      if (reset_ || local_closed_) return false;
      chunk = std::min<size_t>({data.size(), send_window_, kMaxFrame});
      send_window_ -= static_cast<uint32_t>(chunk);
    }
    if (!ses.SendFrame(kData, 0, id_, static_cast<uint32_t>(chunk), data.substr(0, chunk))) {
      return false;
    }
    data.remove_prefix(chunk);
  }
  return true;
}

void Stream::Close() {
  Session& ses = *session_;
  {
    std::lock_guard<std::mutex> lock(ses.mu_);
    if (local_closed_ || reset_) return;
    local_closed_ = true;
    writable_.notify_all();
  }
  ses.SendFrame(kWindowUpdate, kFin, id_, 0);
  std::lock_guard<std::mutex> lock(ses.mu_);
  auto it = ses.streams_.find(id_);
  if (it != ses.streams_.end()) ses.ForgetIfDone(it->second);
}

void Stream::Reset() {
  Session& ses = *session_;
  bool send_rst = false;
  {
    std::lock_guard<std::mutex> lock(ses.mu_);
    send_rst = ses.ResetWithLock(this);
  }
  if (send_rst) ses.SendFrame(kWindowUpdate, kRst, id_, 0);
}

void Stream::DiscardIncoming() {
  Session& ses = *session_;
  bool close_ours = false;
  uint32_t give_back = 0;
  {
    std::lock_guard<std::mutex> lock(ses.mu_);
    discard_ = true;
    recv_.clear();
    recv_.shrink_to_fit();
    recv_pos_ = 0;
    // Whatever was held is dropped: the peer gets that window back.
    if (!reset_) give_back = kInitialWindow - recv_window_;
    recv_window_ = kInitialWindow;
    close_ours = remote_closed_ && !local_closed_ && !reset_;
  }
  if (give_back > 0) ses.SendFrame(kWindowUpdate, 0, id_, give_back);
  if (close_ours) Close();
}

}  // namespace tfsdk::serve::v4
