// The server side of the old host protocol's RPC layer on one stream:
// request header (ServiceMethod, Seq) and argument in, response header
// (ServiceMethod, Seq, Error) and result out, all gob values of the
// stream's one decoder and one encoder.
//
// Thread safety: ServeRpc runs each call on a thread of its own; replies are
// written one whole reply at a time, in the order calls finish. The handler
// must be safe to call concurrently.
#pragma once

#include <functional>
#include <memory>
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

// Serves calls on `stream` until the peer closes its side or the stream
// breaks, then waits for calls still running, and closes our side.
void ServeRpc(const std::shared_ptr<Stream>& stream, const RpcHandler& handler,
              gob::Limits limits = {});

// The empty struct type every error reply carries as its result.
gob::TypeRef EmptyStructType();

}  // namespace tfsdk::serve::v4
