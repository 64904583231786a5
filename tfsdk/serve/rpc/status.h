// The outcome of one remote call, as the host's gRPC client reads it from
// the call's trailers ("grpc-status", "grpc-message").
//
// Thread safety: a plain value.
#pragma once

#include <string>

namespace tfsdk::serve::rpc {

// The gRPC status codes this server sends.
enum class Code : int {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kNotFound = 5,
  kResourceExhausted = 8,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
};

struct Status {
  Code code = Code::kOk;
  std::string message;

  static Status Ok() { return {}; }
  bool ok() const { return code == Code::kOk; }
};

}  // namespace tfsdk::serve::rpc
