// The request context every service operation takes first.
//
// Requests have no deadline. A context may carry a stop token: once a stop
// is requested, the pause before a request ends at once and the request is
// not sent (the call fails with an "interrupted" error). A request already
// on the wire is left to finish, so that a reply the service has acted on is
// never thrown away.
//
// Thread safety: an immutable value; share it freely.
#pragma once

#include <stop_token>
#include <utility>

namespace nimbokit {

struct Context {
  Context() = default;
  explicit Context(std::stop_token stop) : stop(std::move(stop)) {}

  // The context of a call that nobody will stop.
  static const Context& Background() {
    static const Context background;
    return background;
  }

  std::stop_token stop;
};

}  // namespace nimbokit
