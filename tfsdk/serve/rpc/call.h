// What a service sees of one call, and how its methods are registered.
//
// A unary method gets the request's bytes and fills the reply's; a streaming
// method gets the call's Stream and runs until it returns its status, reading
// request messages and writing replies as it goes. Typed adapters turn
// protobuf handlers into methods, so services never see the wire.
//
// Thread safety: a method may run on any worker thread, concurrently with
// every other call; one call's Stream is used by its own handler only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "tfsdk/serve/rpc/status.h"

namespace tfsdk::serve::rpc {

class Stream {
 public:
  virtual ~Stream() = default;
  // The next request message; false once the host has closed its side, or
  // the call is over.
  virtual bool Read(std::string* message) = 0;
  // Queues one reply message; false once the call is over (cancelled by the
  // host, connection gone), when nothing more can reach the host. Waits
  // while much of this stream's earlier messages still waits for the peer
  // to read it (not on the connection's own thread, which sends them).
  virtual bool Write(std::string message) = 0;
  // True once the host cancelled the call or its connection is gone.
  virtual bool IsCancelled() const = 0;
};

// A stream handed over to whoever serves it: any thread may write to it and
// end it. Its request messages are not kept.
class OpenStream : public Stream {
 public:
  // Sends the call's status; later writes fail. Only the first End counts.
  virtual void End(const Status& status) = 0;
};

struct Method {
  using Unary = std::function<Status(const std::string& request, std::string* reply)>;
  using Streaming = std::function<Status(Stream& stream)>;
  using Attach = std::function<void(std::shared_ptr<OpenStream> stream)>;
  Unary unary;          // set for a unary method
  Streaming streaming;  // set for a streaming one, which runs on a call thread
  // Or, for a stream that needs no thread while it is open: called once on
  // the connection's thread as soon as the call's headers have arrived; it
  // must not block. The stream stays open until it is ended, the host
  // cancels it or the connection ends.
  Attach attach;
  // A unary method that only computes (never waits on a request, a lock
  // held for long, a timer or the host) may run on the connection's own
  // thread, which saves two thread hand-offs per call; the connection reads
  // nothing else meanwhile.
  bool runs_inline = false;
};

enum class Dispatch { kPool, kInline };

// Full method path ("/package.Service/Method") to its handler.
using MethodTable = std::unordered_map<std::string, Method>;

// A unary method from `Status handler(const Req&, Resp*)`.
template <typename Req, typename Resp, typename Handler>
Method UnaryMethod(Handler handler, Dispatch dispatch = Dispatch::kPool) {
  Method m;
  m.runs_inline = dispatch == Dispatch::kInline;
  m.unary = [handler = std::move(handler)](const std::string& in, std::string* out) {
    Req request;
    if (!request.ParseFromString(in)) {
      return Status{Code::kInternal, "the request message could not be parsed"};
    }
    Resp reply;
    Status status = handler(request, &reply);
    if (status.ok() && !reply.SerializeToString(out)) {
      return Status{Code::kInternal, "the reply message could not be encoded"};
    }
    return status;
  };
  return m;
}

// Writes typed reply messages to a stream.
template <typename Resp>
class Writer {
 public:
  explicit Writer(Stream& stream) : stream_(stream) {}
  bool Write(const Resp& message) { return stream_.Write(message.SerializeAsString()); }
  bool IsCancelled() const { return stream_.IsCancelled(); }

 private:
  Stream& stream_;
};

// A server-streaming method from `Status handler(const Req&, Writer<Resp>&)`:
// the one request message first, then the replies.
template <typename Req, typename Resp, typename Handler>
Method ServerStreamingMethod(Handler handler) {
  Method m;
  m.streaming = [handler = std::move(handler)](Stream& stream) {
    std::string in;
    Req request;
    if (!stream.Read(&in)) return Status{Code::kCancelled, "no request message"};
    if (!request.ParseFromString(in)) {
      return Status{Code::kInternal, "the request message could not be parsed"};
    }
    Writer<Resp> writer(stream);
    return handler(request, writer);
  };
  return m;
}

}  // namespace tfsdk::serve::rpc
