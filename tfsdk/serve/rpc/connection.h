// One connection of the host, served on a thread of its own once its TLS
// handshake is done: HTTP/2 (nghttp2 parses and writes the frames) with
// every request stream becoming a call that runs on the CallPool. A unary call is dispatched once
// its request has fully arrived, a streaming call as soon as its headers have. A call thread sends
// its reply itself, in turn with the connection thread (one lock guards the session and the TLS
// connection); only what the socket does not take at once is left to the connection thread.
//
// What a peer can make us hold is bounded: the streams open at once (the
// limit is advertised; closed streams are forgotten), each stream's reply
// bytes waiting for its flow-control window (a streaming call's next write
// waits), and the connection's: while more reply bytes than the budget
// wait for a peer that does not read them, its next calls wait too, without
// a thread, until the peer has taken enough.
//
// Thread safety: Run on the connection's own thread; GoAway and Close from
// any thread. Calls may outlive the connection: their writes then fail.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tfsdk/serve/rpc/call.h"
#include "tfsdk/serve/rpc/call_pool.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct nghttp2_session nghttp2_session;

namespace tfsdk::serve::rpc {

// Unary calls in flight, so a shutdown can wait for them.
class CallCounter {
 public:
  void Begin();
  void End();
  // True once none is in flight; false when `limit` passed first.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

struct ConnectionOptions {
  CallCounter* running = nullptr;  // connections: Begin before Run, End when it returns
  const MethodTable* methods = nullptr;
  CallPool* pool = nullptr;
  CallCounter* unary_calls = nullptr;
  size_t max_message_bytes = 4 * 1024 * 1024;
  uint32_t max_concurrent_streams = 512;
  size_t max_unsent_reply_bytes = 16 * 1024 * 1024;
};

class Call;
struct ConnectionCore;

class Connection {
 public:
  // Takes ownership of `fd`, a connected non-blocking stream socket, and of
  // `ssl`, its established TLS connection (null: plaintext HTTP/2 with prior
  // knowledge).
  Connection(int fd, SSL* ssl, const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves until the host closes the connection, a protocol error, or Close.
  void Run();
  // No new calls: tells the host so (GOAWAY); the connection ends by itself
  // once the calls it has are done and their replies are out.
  void GoAway();
  // Cancels the streaming calls (their streams are reset); unary calls and
  // the replies still on their way are left to finish.
  void EndStreams();
  // Ends the connection now; calls still running are cancelled.
  void Close();
  // True once Run has returned (the socket is closed).
  bool finished() const { return finished_; }

 private:
  friend struct SessionCallbacks;

  friend class Call;

  bool SetUpSession();
  void Linger();
  bool ReceiveLocked(bool* closed);
  bool SendLocked();
  bool SendFromCallLocked();
  void SubmitPending();
  void TakeHandedIn();
  void SubmitReply(const std::shared_ptr<Call>& call);
  void Dispatch(const std::shared_ptr<Call>& call);
  void EndOfRequest(const std::shared_ptr<Call>& call);
  void RunUnary(const std::shared_ptr<Call>& call, std::string request);
  void StartOnPool(const std::shared_ptr<Call>& call, std::string request, bool locked);
  void ReleaseHeldLocked();
  void Respond(const std::shared_ptr<Call>& call, Status status);
  void Wake();
  short Wait(short events);

  int fd_;
  ConnectionOptions options_;
  SSL* ssl_ = nullptr;
  nghttp2_session* session_ = nullptr;
  std::shared_ptr<ConnectionCore> core_;
  // Streams nghttp2 knows, by stream ID; guarded by core_->mu.
  std::unordered_map<int32_t, std::shared_ptr<Call>> calls_;
  // Unary calls to run on this thread once the bytes read are parsed, and
  // streams to hand over then.
  std::vector<std::pair<std::shared_ptr<Call>, std::string>> inline_calls_;
  std::vector<std::shared_ptr<Call>> attached_calls_;
  // Unary calls to hand to the pool once the lock is released (counted in
  // unary_calls already).
  std::vector<std::pair<std::shared_ptr<Call>, std::string>> pool_calls_;
  std::string out_;  // frames waiting to be written
  size_t out_pos_ = 0;
  // Guarded by core_->mu, like the session and the TLS connection, which
  // the connection thread and the call threads use in turn.
  short io_wait_ = 0;  // what a blocked TLS operation waits for
  // The last read found no whole TLS record left in OpenSSL's buffer; until
  // then, what it holds is read before waiting on the socket.
  bool tls_read_blocked_ = false;
  bool write_blocked_ = false;
  bool broken_ = false;  // a write failed
  std::atomic<bool> goaway_requested_{false};
  std::atomic<bool> end_streams_requested_{false};
  bool goaway_sent_ = false;
  std::atomic<bool> finished_{false};
};

}  // namespace tfsdk::serve::rpc
