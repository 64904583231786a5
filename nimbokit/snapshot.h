// Snapshots.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

class SnapshotService {
 public:
  virtual ~SnapshotService() = default;
};

struct SnapshotServiceHandler final : SnapshotService {
  explicit SnapshotServiceHandler(nimbokit::Client* c) : Client(c) {}

  nimbokit::Client* Client;
};

}  // namespace nimbokit
