// The server side of the old host protocol's RPC layer on one stream:
// request header (ServiceMethod, Seq) and argument in, response header
// (ServiceMethod, Seq, Error) and result out, all gob values of the
// stream's one decoder and one encoder.
//
// Thread safety: ServeRpc runs each call on a thread of its own; replies are
// written one whole reply at a time, in the order calls finish. The handler
// must be safe to call concurrently. The calls running at once are bounded
// by CallSlots: when none is free the stream's next request waits unread
// (the peer's window bounds what it can queue), and a call whose thread the
// system refuses gets that as its error reply.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tfsdk/serve/v4/gob.h"
#include "tfsdk/serve/v4/yamux.h"

namespace tfsdk::serve::v4 {

struct RpcReply {
  std::string error;   // non-empty: the call failed with this text
  gob::TypeRef type;   // the result's type; null: an empty struct
  gob::Value value;
  std::function<void()> after_sent;  // runs once the reply is on the stream
};

// `method` is "Service.Method" as the client sent it.
using RpcHandler = std::function<RpcReply(const std::string& method, const gob::Value& arg)>;

// Starts a detached thread running `body`, or fails without running it.
using ThreadStarter = std::function<Error(std::function<void()> body)>;

// Calls running at once, shared by the streams of one server. Generous
// next to what the host runs (-parallelism, 10 by default, raised to a few
// hundred at most, plus Stop), so only a peer asking for more ever waits.
class CallSlots {
 public:
  static constexpr int kDefault = 512;
  explicit CallSlots(int max = kDefault) : free_(max) {}
  void Acquire();  // waits for a free slot
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

struct RpcOptions {
  gob::Limits limits;
  // Shared by the streams of one server: requests being received and the
  // arguments of calls that run count against it. Null: no shared bound.
  gob::MemoryBudget* budget = nullptr;
  CallSlots* slots = nullptr;  // null: the stream's own CallSlots::kDefault
  ThreadStarter start_thread;  // empty: StartDetached
  // Runs once, when the first request has been read whole.
  std::function<void()> on_first_request;
};

// Serves calls on `stream` until the peer closes its side or the stream
// breaks, then waits for calls still running, and closes our side (resets
// the stream if it broke out of step).
void ServeRpc(const std::shared_ptr<Stream>& stream, const RpcHandler& handler,
              RpcOptions options = {});

// The empty struct type every error reply carries as its result.
gob::TypeRef EmptyStructType();

}  // namespace tfsdk::serve::v4
