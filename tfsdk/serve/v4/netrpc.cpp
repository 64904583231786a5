/*
 * Turns one stream into a series of concurrent calls. ServeRpc reads a header and an argument in
 * turn on the calling thread, then hands each pair to a thread that runs the handler and replies
 * through the shared ReplyWriter. Replies are matched to requests by Seq, so they may leave in any
 * order. The call threads use ServeRpc's local variables by reference, which is why it waits for
 * the running count to reach zero before it ends the stream and returns.
 */
#include "tfsdk/serve/v4/netrpc.h"

#include <utility>

#include "tfsdk/log.h"
#include "tfsdk/serve/start_thread.h"

namespace tfsdk::serve::v4 {
namespace {

gob::TypeRef ResponseType() {
  static const gob::TypeRef t = gob::StructType(
      "Response",
      {{"ServiceMethod", gob::StringType()}, {"Seq", gob::UintType()}, {"Error", gob::StringType()}});
  return t;
}

// Writes replies one at a time with the stream's encoder.
class ReplyWriter {
 public:
  explicit ReplyWriter(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  // The lock covers encoding as well as writing: the encoder is shared by the calls, and header
  // and body must reach the stream as one unbroken pair.
  void Send(const std::string& method, uint64_t seq, RpcReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    if (reply.type && !reply.error.empty()) reply.type = nullptr;
    gob::Value body = reply.type ? reply.value : gob::Value::Struct();
    gob::TypeRef body_type = reply.type ? reply.type : EmptyStructType();
    std::string encoded_body;
    // The body is encoded before the header because a failure here has to be reported in the
    // header's Error field. The client then gets an error reply with an empty struct instead of no
    // reply.
    if (Error err = encoder_.Encode(body_type, body, &encoded_body)) {
      reply.error = "rpc: the reply could not be encoded: " + err.message();
      encoded_body.clear();
      body_type = EmptyStructType();
      (void)encoder_.Encode(body_type, gob::Value::Struct(), &encoded_body);
    }
    gob::Value header = gob::Value::Struct();
    header.Set("ServiceMethod", gob::Value::String(method));
    header.Set("Seq", gob::Value::Uint(seq));
    header.Set("Error", gob::Value::String(reply.error));
    // The header goes first on the wire, so its definition must too: encode
    // it before the body's definitions reach the stream.
    std::string encoded_header;
    (void)encoder_.Encode(ResponseType(), header, &encoded_header);
    out = encoded_header + encoded_body;
    stream_->Write(out);
  }

 private:
  std::shared_ptr<Stream> stream_;
  std::mutex mu_;
  gob::Encoder encoder_;
};

}  // namespace

gob::TypeRef EmptyStructType() {
  static const gob::TypeRef t = gob::StructType("", {});
  return t;
}

void CallSlots::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void CallSlots::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  ++free_;
  cv_.notify_one();
}

void ServeRpc(const std::shared_ptr<Stream>& stream, const RpcHandler& handler,
              RpcOptions options) {
  gob::Decoder decoder([stream](char* buf, size_t n) { return stream->ReadFull(buf, n); },
                       options.limits, options.budget);
  ReplyWriter writer(stream);
  CallSlots own_slots;
  CallSlots& slots = options.slots ? *options.slots : own_slots;
  const ThreadStarter start =
      options.start_thread ? options.start_thread : ThreadStarter(StartDetached);
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;

  while (true) {
    auto header = decoder.Next();
    if (!header) {
      if (decoder.broken()) break;
      Log("[WARN] rpc: a request header could not be read: " + header.error().message());
      continue;
    }
    const gob::Value* m = header->Field("ServiceMethod");
    const gob::Value* s = header->Field("Seq");
    // Gob omits fields that hold their zero value, so an absent Seq means 0 and an absent
    // ServiceMethod means an empty name.
    std::string method = m ? m->s : "";
    uint64_t seq = s ? s->u : 0;
    auto arg = decoder.Next();
    if (!arg) {
      if (decoder.broken()) break;
      writer.Send(method, seq, {"rpc: the request could not be read: " + arg.error().message()});
      continue;
    }
    // The exchange empties the option before the callback runs, so later requests find nothing to
    // call.
    if (options.on_first_request) std::exchange(options.on_first_request, nullptr)();
    // Waiting here, on the reading thread, is what stops further requests from being read while
    // the slots are taken.
    slots.Acquire();
    {
      std::lock_guard<std::mutex> lock(mu);
      // Counted before the thread starts; otherwise the final wait could see zero while a started
      // call had not yet counted itself.
      ++running;
    }
    Error refused =
        start([&, method, seq, value = std::move(*arg), hold = decoder.TakeHold()]() mutable {
          RpcReply reply;
          try {
            reply = handler(method, value);
          } catch (const std::exception& e) {
            reply = {std::string("internal error in the provider: ") + e.what()};
          } catch (...) {
            reply = {"internal error in the provider"};
          }
          auto after = std::move(reply.after_sent);
          writer.Send(method, seq, std::move(reply));
          if (after) after();
          // The argument and its memory charge go before the call counts as
          // done: whoever waits for that may end what they belong to.
          value = gob::Value();
          hold.reset();
          // The slot goes back before the count drops: slots may be ServeRpc's own local object,
          // which is gone once the count lets ServeRpc return.
          slots.Release();
          std::lock_guard<std::mutex> lock(mu);
          --running;
          // Notifying under the lock keeps ServeRpc from waking and destroying idle while this
          // call still uses it.
          idle.notify_all();
        });
    if (refused) {
      // A refused start never ran the body, so its slot and its count are given back here.
      slots.Release();
      {
        std::lock_guard<std::mutex> lock(mu);
        --running;
      }
      Log("[ERROR] rpc: " + method + " could not be run: " + refused.message());
      writer.Send(method, seq, {"rpc: the call could not be run: " + refused.message()});
    }
  }
  std::unique_lock<std::mutex> lock(mu);
  idle.wait(lock, [&] { return running == 0; });
  lock.unlock();
  // At the peer's end of stream we end ours; a stream out of step is
  // dropped at once, so what the peer still sends is not held for no one.
  if (decoder.at_eof()) {
    stream->Close();
  } else {
    stream->Reset();
  }
}

}  // namespace tfsdk::serve::v4
