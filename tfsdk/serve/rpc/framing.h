// gRPC's framing of messages inside an HTTP/2 stream: each message is a
// one-byte compression flag, a four-byte big-endian length and the bytes.
// Also the encoding of "grpc-message" (percent-encoded UTF-8).
//
// Thread safety: MessageReader is a plain value owned by one stream.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "tfsdk/serve/rpc/status.h"

namespace tfsdk::serve::rpc {

// Appends `message` with its frame header (uncompressed) to `out`.
void AppendFrame(std::string* out, std::string_view message);

// Cuts the bytes of a stream into messages as they arrive.
class MessageReader {
 public:
  explicit MessageReader(size_t max_message_bytes) : max_(max_message_bytes) {}

  // Takes the next bytes of the stream. After a failure further bytes are
  // ignored and failure() stays set.
  void Append(const char* data, size_t len);
  // Moves the next complete message into `out`; false when there is none.
  bool Next(std::string* out);
  // Bytes of a message that has not fully arrived.
  bool partial() const { return !buffer_.empty(); }
  // Set when the stream broke the framing rules: a compressed message (we
  // offer no compression) or one over the size limit.
  const Status& failure() const { return failure_; }

 private:
  size_t max_;
  std::string buffer_;  // the start of a message that has not fully arrived
  std::deque<std::string> messages_;
  Status failure_;
};

// "grpc-message" as the gRPC wire wants it: bytes outside printable ASCII,
// and '%', as %XX.
std::string PercentEncode(std::string_view text);

}  // namespace tfsdk::serve::rpc
