// The request context every service operation takes first.
//
// Requests of this client have no deadline and are never cancelled, so the
// context carries nothing; it exists so that call sites keep one shape and a
// deadline can be added later without touching every operation.
//
// Thread safety: an immutable value; share it freely.
#pragma once

namespace nimbokit {

struct Context {
  // The context of a call that nobody will cancel.
  static const Context& Background() {
    static const Context background;
    return background;
  }
};

}  // namespace nimbokit
