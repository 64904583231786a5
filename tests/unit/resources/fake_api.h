// The API stand-in of the resource tests: the client tests' recording
// server, answering an empty 200 reply where a test sets nothing else.
#pragma once

#include "../nimbokit/test_server.h"

namespace nimbo::testing {

using nimbokit::testing::Received;
using nimbokit::testing::Reply;

class FakeAPI : public nimbokit::testing::RecordingServer {
 public:
  FakeAPI() { SetReply(Reply{200, ""}); }
};

}  // namespace nimbo::testing
