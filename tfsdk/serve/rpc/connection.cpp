#include "tfsdk/serve/rpc/connection.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "tfsdk/log.h"
#include "tfsdk/serve/platform/sockets.h"
#include "tfsdk/serve/platform/wake_fd.h"
#include "tfsdk/serve/rpc/framing.h"

namespace tfsdk::serve::rpc {
namespace {

// A streaming call's next message waits while this much of its earlier
// ones waits for the peer's window (the window we grant for requests).
constexpr size_t kMaxUnsentPerStream = 4 * 1024 * 1024;
// Held calls given room at once, each time replies have gone out.
constexpr size_t kReleaseBatch = 4;

}  // namespace

// What the connection thread and the calls share; outlives both.
struct ConnectionCore {
  std::mutex mu;
  int wake_fd = -1;
  // Calls with something new for the host (reply bytes, their end).
  std::vector<std::shared_ptr<Call>> pending;
  // Reply bytes the calls hold that nghttp2 has not taken yet (it takes
  // them as the peer's flow-control windows allow), and the budget.
  // Changed with mu held, or by a call leaving its reply in `ended`; a
  // call about to start reads it without.
  std::atomic<size_t> unsent{0};
  size_t max_unsent = 0;
  // Unary calls that wait for room under the budget, with their requests.
  std::vector<std::pair<std::shared_ptr<Call>, std::string>> held;
  bool gone = false;  // the connection has ended
  std::atomic<bool> close_requested{false};
  std::atomic<std::thread::id> io_thread{};
  // The connection while it serves; its calls send through it.
  Connection* connection = nullptr;

  // Results of calls that ended while another thread held `mu` (the
  // connection thread reading, or another call sending). They wait here,
  // and whichever thread sends next hands them to nghttp2 with its own, so
  // a call thread never queues up for the lock to hand in its reply and a
  // burst of replies leaves in one write. Guarded by ended_mu, which is
  // taken alone or inside mu, never the other way round.
  struct Ended {
    std::shared_ptr<Call> call;
    Status status;
    std::string reply;
    bool has_reply = false;
    size_t counted = 0;  // reply bytes already counted in `unsent`
  };
  std::mutex ended_mu;
  std::vector<Ended> ended;
  bool ended_closed = false;  // the connection has ended: nothing is taken any more

  ~ConnectionCore() {
    if (wake_fd >= 0) platform::CloseWakeFd(wake_fd);
  }
  // Wakes the connection thread; on that thread itself there is nothing to do.
  void Wake() const {
    if (std::this_thread::get_id() == io_thread) return;
    platform::PostWake(wake_fd);
  }
};

// One request stream and the call it became. Fields after `id` are guarded
// by core->mu.
class Call final : public OpenStream, public std::enable_shared_from_this<Call> {
 public:
  Call(std::shared_ptr<ConnectionCore> core, int32_t id, size_t max_message_bytes)
      : core(std::move(core)), id(id), reader(max_message_bytes) {}

  bool Read(std::string* message) override {
    std::unique_lock<std::mutex> lock(core->mu);
    bool got = false;
    cv.wait(lock, [&] {
      got = reader.Next(message);
      return got || remote_closed || Over();
    });
    return got;
  }

  bool Write(std::string message) override {
    bool wake;
    {
      std::unique_lock<std::mutex> lock(core->mu);
      // A peer that does not read makes the writer wait instead of us
      // holding what it writes (never on the connection thread, which is
      // the one that sends it).
      if (std::this_thread::get_id() != core->io_thread) {
        cv.wait(lock,
                [&] { return Over() || finished || out.size() - out_pos < kMaxUnsentPerStream; });
      }
      if (Over() || finished) return false;
      Append(message);
      MarkPending();
      wake = Send();
    }
    if (wake) core->Wake();
    return true;
  }

  bool IsCancelled() const override {
    std::lock_guard<std::mutex> lock(core->mu);
    return Over();
  }

  void End(const Status& status) override { Finish(status, nullptr); }

  // The handler's result; a unary call's reply goes out before its status.
  // `reply` may be moved from.
  void Finish(const Status& result, std::string* reply) {
    bool wake;
    {
      std::unique_lock<std::mutex> lock(core->mu, std::try_to_lock);
      if (!lock.owns_lock()) {
        if (HandIn(result, reply)) {
          core->Wake();  // in case the holder has already passed the point of taking it
          return;
        }
        lock.lock();
      }
      TakeResult(result, reply);
      wake = Send();
    }
    if (wake) core->Wake();
  }

  // Records the call's end and queues its reply. Called with core->mu held.
  void TakeResult(const Status& result, std::string* reply) {
    if (finished) return;
    finished = true;
    status = result;
    if (Over()) return;
    if (reply != nullptr && result.ok()) Append(*reply);
    MarkPending();
  }

  // Leaves the result in core->ended for the next sender; false once the
  // connection has ended (the caller then takes the lock and finds it over).
  bool HandIn(const Status& result, std::string* reply) {
    std::lock_guard<std::mutex> lock(core->ended_mu);
    if (core->ended_closed) return false;
    ConnectionCore::Ended& ended = core->ended.emplace_back();
    ended.call = shared_from_this();
    ended.status = result;
    if (reply != nullptr) {
      ended.reply = std::move(*reply);
      ended.has_reply = true;
      // A reply waiting here counts against the budget at once, so that
      // calls are not admitted past it meanwhile.
      if (result.ok()) {
        ended.counted = ended.reply.size();
        core->unsent += ended.counted;
      }
    }
    return true;
  }

  // Frames one reply message. Called with core->mu held.
  void Append(const std::string& message) {
    const size_t before = out.size();
    AppendFrame(&out, message);
    core->unsent += out.size() - before;
  }

  // Forgets the reply bytes not yet sent. Called with core->mu held.
  void DropOut() {
    core->unsent -= out.size() - out_pos;
    out.clear();
    out_pos = 0;
  }

  // Whether this unary call may run now: not while its connection's replies
  // exceed the budget, unless it was given room already. Otherwise it waits
  // in core->held, with its request. Called without core->mu held.
  bool Admit(std::string* request) {
    // Under the budget, as nearly always, the call starts without the lock
    // the connection thread may be holding.
    if (admitted || core->unsent.load(std::memory_order_relaxed) < core->max_unsent) return true;
    std::lock_guard<std::mutex> lock(core->mu);
    if (Over()) return false;
    if (admitted || core->unsent < core->max_unsent) return true;
    core->held.emplace_back(shared_from_this(), std::move(*request));
    return false;
  }

  // Queues the call's news for nghttp2. Called with core->mu held.
  void MarkPending() {
    if (queued) return;
    queued = true;
    core->pending.push_back(shared_from_this());
  }

  bool Over() const { return cancelled || closed || core->gone; }

  // Sends what is pending now; true when the connection thread must be
  // woken to finish. Called with core->mu held.
  bool Send();

  const std::shared_ptr<ConnectionCore> core;
  const int32_t id;
  std::string path;
  const Method* method = nullptr;
  MessageReader reader;
  bool remote_closed = false;  // the host has sent all of its request
  bool dispatched = false;
  bool discard_input = false;  // nobody reads this call's messages
  bool cancelled = false;      // the host reset the stream
  bool closed = false;         // nghttp2 has closed the stream
  bool queued = false;         // in core->pending
  bool started = false;        // response headers submitted
  bool deferred = false;       // nghttp2 waits for more reply bytes
  bool finished = false;       // the handler has returned `status`
  bool admitted = false;       // given room under the budget after waiting
  Status status;
  std::string out;  // framed reply bytes not yet handed to nghttp2
  size_t out_pos = 0;
  std::condition_variable cv;
};

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// nghttp2 output is pulled only while less than this waits for the socket.
constexpr size_t kMaxBufferedOut = 256 * 1024;
// Flow-control windows we grant the host: large requests arrive without
// waiting for window updates.
constexpr int32_t kStreamWindow = 4 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 16 * 1024 * 1024;

nghttp2_nv Header(const char* name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

Call* CallOf(nghttp2_session* session, int32_t stream_id) {
  return static_cast<Call*>(nghttp2_session_get_stream_user_data(session, stream_id));
}

std::string StatusText(const Status& status) {
  return std::to_string(static_cast<int>(status.code));
}

}  // namespace

// nghttp2's callbacks; they run inside mem_recv and mem_send, which the
// connection thread calls with core->mu held.
struct SessionCallbacks {
  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* conn = static_cast<Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto call =
        std::make_shared<Call>(conn->core_, frame->hd.stream_id, conn->options_.max_message_bytes);
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, call.get());
    conn->calls_[frame->hd.stream_id] = std::move(call);
    return 0;
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void*) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Call* call = CallOf(session, frame->hd.stream_id);
    if (call != nullptr &&
        std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
      call->path.assign(reinterpret_cast<const char*>(value), valuelen);
    }
    return 0;
  }

  static int OnFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* conn = static_cast<Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = conn->calls_.find(frame->hd.stream_id);
    if (it == conn->calls_.end()) return 0;
    std::shared_ptr<Call> call = it->second;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto method = conn->options_.methods->find(call->path);
      if (method == conn->options_.methods->end() || conn->goaway_sent_) {
        conn->Respond(call, conn->goaway_sent_
                                ? Status{Code::kUnavailable, "the server is shutting down"}
                                : Status{Code::kUnimplemented, "unknown method " + call->path});
      } else {
        call->method = &method->second;
        if (call->method->streaming || call->method->attach) conn->Dispatch(call);
      }
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      call->remote_closed = true;
      conn->EndOfRequest(call);
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t len, void* user) {
    auto* conn = static_cast<Connection*>(user);
    Call* call = CallOf(session, stream_id);
    if (call == nullptr || call->finished || call->discard_input) return 0;
    call->reader.Append(reinterpret_cast<const char*>(data), len);
    if (!call->reader.failure().ok()) {
      call->cancelled = call->dispatched;  // a running handler stops reading
      call->cv.notify_all();
      conn->Respond(call->shared_from_this(), call->reader.failure());
    } else if (call->method != nullptr && !call->method->unary) {
      call->cv.notify_all();
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, int32_t stream_id, uint32_t, void* user) {
    auto* conn = static_cast<Connection*>(user);
    auto it = conn->calls_.find(stream_id);
    if (it == conn->calls_.end()) return 0;
    Call& call = *it->second;
    call.closed = true;
    if (!call.finished) call.cancelled = true;
    call.DropOut();
    call.cv.notify_all();
    // A held call of a closed stream will never run: a peer that resets
    // what it sends must not leave anything behind.
    std::erase_if(conn->core_->held, [&](const auto& held) { return held.first.get() == &call; });
    conn->calls_.erase(it);
    return 0;
  }

  static ssize_t ReadReply(nghttp2_session* session, int32_t stream_id, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* call = static_cast<Call*>(source->ptr);
    const size_t available = call->out.size() - call->out_pos;
    const size_t n = std::min(available, length);
    std::memcpy(buf, call->out.data() + call->out_pos, n);
    call->out_pos += n;
    call->core->unsent -= n;
    if (n > 0) call->cv.notify_all();  // a writer may wait for room
    if (call->out_pos == call->out.size()) {
      call->out.clear();
      call->out_pos = 0;
      if (call->finished) {
        *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
        const std::string code = StatusText(call->status);
        const std::string message = PercentEncode(call->status.message);
        nghttp2_nv trailers[] = {Header("grpc-status", code), Header("grpc-message", message)};
        nghttp2_submit_trailer(session, stream_id, trailers, message.empty() ? 1 : 2);
        return static_cast<ssize_t>(n);
      }
    }
    if (n == 0) {
      call->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }
};

void CallCounter::Begin() {
  std::lock_guard<std::mutex> lock(mu_);
  ++running_;
}

void CallCounter::End() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--running_ == 0) cv_.notify_all();
}

bool CallCounter::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

Connection::Connection(int fd, SSL* ssl, const ConnectionOptions& options)
    : fd_(fd), options_(options), ssl_(ssl), core_(std::make_shared<ConnectionCore>()) {
  core_->wake_fd = platform::OpenWakeFd();
  core_->max_unsent = options.max_unsent_reply_bytes;
}

Connection::~Connection() {
  if (session_ != nullptr) nghttp2_session_del(session_);
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

void Connection::GoAway() {
  goaway_requested_ = true;
  Wake();
}

void Connection::EndStreams() {
  end_streams_requested_ = true;
  Wake();
}

void Connection::Close() {
  core_->close_requested = true;
  Wake();
}

void Connection::Wake() {
  core_->Wake();
}

// Waits for `events` on the socket or a wake-up; returns the socket's events.
short Connection::Wait(short events) {
  pollfd fds[2] = {{fd_, events, 0}, {core_->wake_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return POLLERR;
  }
  if (fds[1].revents != 0) {
    platform::DrainWake(core_->wake_fd);
  }
  return fds[0].revents;
}

bool Connection::SetUpSession() {
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, SessionCallbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, SessionCallbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, SessionCallbacks::OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, SessionCallbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, SessionCallbacks::OnStreamClose);
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(cbs);
    return false;
  }
  // Closed streams are kept only for stream priorities, which we ignore;
  // kept, each would cost memory for the connection's whole life.
  nghttp2_option_set_no_closed_streams(option, 1);
  const int rv = nghttp2_session_server_new2(&session_, cbs, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) return false;
  // The stream limit bounds the calls, and so the threads and replies, one
  // connection can have at once; streams beyond it are refused by nghttp2.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
  };
  std::lock_guard<std::mutex> lock(core_->mu);
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2) == 0 &&
         nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) ==
             0;
}

void Connection::Run() {
  core_->io_thread = std::this_thread::get_id();
  const bool ok = core_->wake_fd >= 0 && SetUpSession();
  bool done = false;
  if (ok) {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->connection = this;
  }
  while (ok) {
    short events;
    bool drain = false;
    bool go_on = false;  // something to do without waiting on the socket
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (core_->close_requested || broken_) break;
      if (goaway_requested_ && !goaway_sent_) {
        goaway_sent_ = true;
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                              nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                              nullptr, 0);
      }
      if (end_streams_requested_.exchange(false)) {
        for (auto& [id, call] : calls_) {
          if (call->method == nullptr || call->method->unary || call->finished) continue;
          call->cancelled = true;
          call->cv.notify_all();
          nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
      }
      if (!SendLocked()) break;
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_) &&
          out_pos_ == out_.size()) {
        done = true;  // both sides are done (after a GOAWAY, once its calls ended)
        break;
      }
      events =
          io_wait_ != 0 ? io_wait_ : static_cast<short>(POLLIN | (write_blocked_ ? POLLOUT : 0));
      // OpenSSL may already hold records it read ahead with earlier ones
      // (the host's first request comes with the end of its handshake): the
      // socket would not tell of them.
      drain = ssl_ != nullptr && io_wait_ == 0 && !tls_read_blocked_ && SSL_has_pending(ssl_) == 1;
      go_on = !inline_calls_.empty() || !pool_calls_.empty() || !core_->pending.empty();
    }
    const short ready = drain ? POLLIN : go_on ? 0 : Wait(events);
    std::vector<std::pair<std::shared_ptr<Call>, std::string>> calls, pooled;
    std::vector<std::shared_ptr<Call>> attached;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (ready != 0) {  // else woken: something was queued or asked for
        io_wait_ = 0;
        if ((ready & POLLOUT) != 0) write_blocked_ = false;
        bool closed = false;
        if (!ReceiveLocked(&closed) || closed) break;
      }
      calls.swap(inline_calls_);
      attached.swap(attached_calls_);
      pooled.swap(pool_calls_);
    }
    for (auto& [call, request] : pooled) StartOnPool(call, std::move(request), false);
    pooled.clear();
    for (const auto& call : attached) call->method->attach(call);
    // Outside the lock, so call threads may finish their calls meanwhile;
    // each reply goes out as its call finishes.
    for (auto& [call, request] : calls) {
      if (!call->Admit(&request)) continue;
      std::string reply;
      const Status status = call->method->unary(request, &reply);
      call->Finish(status, &reply);
    }
  }
  std::vector<std::shared_ptr<Call>> ended;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->connection = nullptr;
    core_->gone = true;
    {
      // Results left after the last send are dropped with the connection;
      // later ones find it over.
      std::lock_guard<std::mutex> ended_lock(core_->ended_mu);
      core_->ended_closed = true;
      for (const ConnectionCore::Ended& one : core_->ended) core_->unsent -= one.counted;
      core_->ended.clear();
    }
    for (auto& [id, call] : calls_) {
      call->cv.notify_all();
      ended.push_back(std::move(call));
    }
    calls_.clear();
    core_->pending.clear();
    core_->held.clear();
    inline_calls_.clear();
    attached_calls_.clear();
    for (size_t i = 0; i < pool_calls_.size(); ++i) options_.unary_calls->End();
    pool_calls_.clear();
  }
  if (ssl_ != nullptr && ok) SSL_shutdown(ssl_);  // best-effort close_notify
  if (done) Linger();
  // The host sees the end at once, whatever still holds this object.
  if (session_ != nullptr) nghttp2_session_del(session_);
  session_ = nullptr;
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  finished_ = true;
  if (options_.running != nullptr) options_.running->End();
}

// We end the connection, so the host may still be sending (window updates,
// pings) when we close. A socket closed with bytes unread resets the
// connection, and the reset can discard the end of our reply before the
// host has read it; so we say we are done writing and read what comes until
// the host closes its side too, or for a short while.
void Connection::Linger() {
  constexpr auto kLinger = std::chrono::milliseconds(250);
  ::shutdown(fd_, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kLinger;
  char buf[kReadChunk];
  while (!core_->close_requested) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {core_->wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
      platform::DrainWake(core_->wake_fd);
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return;  // the host has closed its side
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
  }
}

// Reads what the socket has and feeds it to nghttp2. Called with core->mu held.
bool Connection::ReceiveLocked(bool* closed) {
  char buf[kReadChunk];
  tls_read_blocked_ = false;
  while (true) {
    ssize_t n;
    if (ssl_ != nullptr) {
      const int r = SSL_read(ssl_, buf, sizeof buf);
      if (r > 0) {
        n = r;
      } else {
        const int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ) {
          tls_read_blocked_ = true;
          break;
        }
        if (err == SSL_ERROR_WANT_WRITE) {
          io_wait_ = POLLOUT;
          break;
        }
        ERR_clear_error();
        *closed = true;
        break;
      }
    } else {
      n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) {
        *closed = true;
        break;
      }
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        *closed = true;
        break;
      }
    }
    const ssize_t used =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buf), n);
    if (used < 0) {
      Log(std::string("[DEBUG] plugin HTTP/2 error: ") + nghttp2_strerror(static_cast<int>(used)));
      SendLocked();  // nghttp2 has queued a GOAWAY that says why
      return false;
    }
    // A short read took what the socket had, unless OpenSSL still holds
    // bytes it read ahead; poll tells when more arrives, which saves the
    // read that would only say "nothing yet".
    if (static_cast<size_t>(n) < sizeof buf && (ssl_ == nullptr || SSL_has_pending(ssl_) == 0)) {
      break;
    }
  }
  return true;
}

// Hands queued replies to nghttp2, pulls its frames and writes what the
// socket takes; the rest waits for POLLOUT on the connection thread. Called
// with core->mu held, on whichever thread has something to send.
bool Connection::SendLocked() {
  SubmitPending();
  while (true) {
    while (out_.size() - out_pos_ < kMaxBufferedOut) {
      const uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) return false;
      if (n == 0) break;
      if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
      }
      out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    ReleaseHeldLocked();
    if (out_pos_ == out_.size()) return true;
    if (write_blocked_ || io_wait_ != 0) return true;  // the connection thread waits for it
    const size_t left = std::min(out_.size() - out_pos_, static_cast<size_t>(INT_MAX));
    if (ssl_ != nullptr) {
      const int r = SSL_write(ssl_, out_.data() + out_pos_, static_cast<int>(left));
      if (r <= 0) {
        const int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_WRITE) {
          write_blocked_ = true;
          return true;
        }
        if (err == SSL_ERROR_WANT_READ) {
          io_wait_ = POLLIN;
          return true;
        }
        ERR_clear_error();
        return false;
      }
      out_pos_ += static_cast<size_t>(r);
    } else {
      const ssize_t n = platform::SendNoSignal(fd_, out_.data() + out_pos_, left);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          write_blocked_ = true;
          return true;
        }
        if (errno == EINTR) continue;
        return false;
      }
      out_pos_ += static_cast<size_t>(n);
    }
  }
}

// A call thread's reply, sent at once from that thread. True when the
// connection thread has to finish the job (the socket is full, or failed).
// Called with core->mu held.
bool Connection::SendFromCallLocked() {
  if (!SendLocked()) broken_ = true;
  return broken_ || write_blocked_ || io_wait_ != 0;
}

// Takes the results calls left while the lock was held. Called with
// core->mu held.
void Connection::TakeHandedIn() {
  std::vector<ConnectionCore::Ended> ended;
  {
    std::lock_guard<std::mutex> lock(core_->ended_mu);
    ended.swap(core_->ended);
  }
  for (ConnectionCore::Ended& one : ended) {
    core_->unsent -= one.counted;  // Append counts the framed reply instead
    one.call->TakeResult(one.status, one.has_reply ? &one.reply : nullptr);
  }
}

// Hands what the calls queued to nghttp2. Called with core->mu held.
void Connection::SubmitPending() {
  TakeHandedIn();
  std::vector<std::shared_ptr<Call>> pending;
  pending.swap(core_->pending);
  for (const auto& call : pending) {
    call->queued = false;
    if (!call->closed) SubmitReply(call);
  }
}

void Connection::SubmitReply(const std::shared_ptr<Call>& call) {
  if (call->started) {
    if (call->deferred) {
      call->deferred = false;
      nghttp2_session_resume_data(session_, call->id);
    }
    return;
  }
  call->started = true;
  const std::string status200 = "200";
  const std::string content_type = "application/grpc";
  if (call->finished && call->out.empty()) {
    // Nothing but a status: one HEADERS frame that ends the stream.
    const std::string code = StatusText(call->status);
    const std::string message = PercentEncode(call->status.message);
    nghttp2_nv headers[] = {Header(":status", status200), Header("content-type", content_type),
                            Header("grpc-status", code), Header("grpc-message", message)};
    nghttp2_submit_response(session_, call->id, headers, message.empty() ? 3 : 4, nullptr);
    return;
  }
  nghttp2_nv headers[] = {Header(":status", status200), Header("content-type", content_type)};
  nghttp2_data_provider provider;
  provider.source.ptr = call.get();
  provider.read_callback = SessionCallbacks::ReadReply;
  nghttp2_submit_response(session_, call->id, headers, 2, &provider);
}

void Connection::Respond(const std::shared_ptr<Call>& call, Status status) {
  if (call->finished) return;
  call->finished = true;
  call->status = std::move(status);
  call->DropOut();
  call->MarkPending();  // this thread submits it after the current frames
}

void Connection::EndOfRequest(const std::shared_ptr<Call>& call) {
  if (call->method == nullptr || call->finished) return;
  if (!call->method->unary) {
    call->cv.notify_all();
    return;
  }
  std::string request;
  if (!call->reader.Next(&request) || call->reader.partial()) {
    Respond(call, {Code::kInternal, "the request did not hold exactly one message"});
    return;
  }
  std::string extra;
  if (call->reader.Next(&extra)) {
    Respond(call, {Code::kInternal, "the request did not hold exactly one message"});
    return;
  }
  call->dispatched = true;
  RunUnary(call, std::move(request));
}

// Runs a unary call on this connection's thread or on the pool. Called with
// core->mu held, on any thread.
void Connection::RunUnary(const std::shared_ptr<Call>& call, std::string request) {
  if (call->method->runs_inline) {
    inline_calls_.emplace_back(call, std::move(request));
    Wake();  // when a call thread gave it room
    return;
  }
  options_.unary_calls->Begin();
  // On the connection thread the call starts once the lock is released, so
  // that its thread does not wake only to wait for it.
  if (std::this_thread::get_id() == core_->io_thread) {
    pool_calls_.emplace_back(call, std::move(request));
    return;
  }
  StartOnPool(call, std::move(request), true);
}

// Hands a unary call to the pool; one the pool refuses is answered with its
// error. Called with core->mu held when `locked`.
void Connection::StartOnPool(const std::shared_ptr<Call>& call, std::string request, bool locked) {
  CallCounter* counter = options_.unary_calls;
  Error refused = options_.pool->Run([call, counter, request = std::move(request)]() mutable {
    if (call->Admit(&request)) {
      std::string reply;
      const Status status = call->method->unary(request, &reply);
      call->Finish(status, &reply);
    }
    counter->End();
  });
  if (!refused) return;
  counter->End();
  std::unique_lock<std::mutex> lock(core_->mu, std::defer_lock);
  if (!locked) lock.lock();
  Respond(call, {Code::kResourceExhausted, refused.message()});
  Wake();  // its status goes out on the connection thread
}

// Gives a few held calls room once the replies waiting for the peer are
// under the budget again; each reply they send makes room for the next few.
// Called with core->mu held.
void Connection::ReleaseHeldLocked() {
  size_t released = 0;
  while (!core_->held.empty() && core_->unsent < core_->max_unsent && released < kReleaseBatch) {
    auto [call, request] = std::move(core_->held.front());
    core_->held.erase(core_->held.begin());
    if (call->Over()) continue;
    call->admitted = true;
    RunUnary(call, std::move(request));
    ++released;
  }
}

bool Call::Send() {
  if (core->connection == nullptr) return true;
  // The connection's own thread sends once its current batch of inline
  // calls is done: one write for all their replies instead of one each.
  if (std::this_thread::get_id() == core->io_thread) return false;
  return core->connection->SendFromCallLocked();
}

void Connection::Dispatch(const std::shared_ptr<Call>& call) {
  call->dispatched = true;
  if (call->method->attach) {
    call->discard_input = true;
    attached_calls_.push_back(call);
    return;
  }
  Error refused = options_.pool->Run([call] {
    const Status status = call->method->streaming(*call);
    call->Finish(status, nullptr);
  });
  if (refused) Respond(call, {Code::kResourceExhausted, refused.message()});
}

}  // namespace tfsdk::serve::rpc
